// The export of calls: their message rows from the loader, checked whole, as capture packets.
#include "callsearch/call_export.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>

#include "callsearch/call_messages.h"
#include "callsearch/call_pcap.h"
#include "common/int_conv.h"
#include "decode/wire_format.h"

namespace tracer::callsearch {

namespace {

constexpr const char* kHasFrameColumnSql =
    "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME = "
    "'RAWFRAME'";

// Called only when a frame is missing, to tell a table that has no RAWFRAME column from a message
// stored before the column was there. It runs in a short transaction of its own.
bool HasFrameColumn(fb::Attachment& att, const std::string& table) {
  fb::Transaction tra;
  tra.Start(att, fb::ReadCommittedNoWaitTpb());
  fb::Statement stmt;
  stmt.Prepare(att, tra, kHasFrameColumnSql);
  fb::MessageBuffer input =
      stmt.MakeInput({fb::ParamType::Text}, {static_cast<unsigned>(table.size())});
  input.SetText(0, table);
  fb::MessageBuffer output = stmt.MakeOutput();
  bool found = false;
  {
    // The inner block ends the cursor's life before the commit.
    fb::Cursor cursor;
    cursor.Open(stmt, tra, &input, output);
    found = cursor.Fetch(output) && output.GetInt(0).value_or(0) > 0;
  }
  tra.Commit();
  return found;
}

// Local time taken as UTC (as the loader gives it) to the real UTC, by this host's time zone.
int64_t LocalToUtcMicroseconds(int64_t local_us) {
  int64_t seconds = local_us / 1000000;
  int64_t micros = local_us % 1000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 becomes
  // second -1 and 999999 microseconds, which keeps the fraction positive.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  const auto as_time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  ::gmtime_r(&as_time, &fields);
  // gmtime_r has split the time without shifting it, and mktime reads the same clock fields as
  // local time. On a host two hours ahead of UTC, 12:00 comes out as 10:00.
  fields.tm_isdst = -1;  // the zone's rule for that day decides
  return static_cast<int64_t>(std::mktime(&fields)) * 1000000 + micros;
}

std::string CallName(int64_t id) {
  return "call " + std::to_string(id);
}

// Throws on a missing or unreadable column, since a default value would put a wrong header into
// the capture.
int32_t HeaderField(const CallMessage& m, int64_t id, std::string_view column) {
  int32_t value = 0;
  const std::optional<std::string_view> text = m.Field(column);
  if (!text || !TryStrToInt(*text, value))
    throw ExportRefused(CallName(id) + ": its " + m.message + " of " + m.local_time + " has no " +
                        std::string(column) + " in " + m.table);
  return value;
}

// The frame Direction of the calling side: as the call row keeps it, else the direction of the
// call's first IAM or SETUP.
std::optional<int32_t> CallingDirection(const calls::CallRow& call,
                                        const std::vector<CallMessage>& messages) {
  if (call.callingDirection) return call.callingDirection;
  for (const CallMessage& m : messages)
    if (m.message == "IAM" || m.message == "Q931_SETUP") {
      // A DIRECTION that cannot be read does not end the search; the next IAM or SETUP is tried.
      int32_t direction = 0;
      if (const auto text = m.Field("DIRECTION"); text && TryStrToInt(*text, direction))
        return direction;
    }
  return std::nullopt;
}

// Appends the messages of one call to out, or throws. An exception may leave some of them in out,
// but ExportCalls then returns no capture at all.
void AddCall(fb::Attachment& att, CallMessageReader& reader, int64_t id,
             std::vector<PcapMessage>& out) {
  const std::optional<calls::CallRow> call = reader.Call(id);
  if (!call) throw CallNotFound(CallName(id) + " not found");
  const std::vector<CallMessage> messages = reader.Messages(*call);
  // A negative count is raised to 0 first, because as size_t it would be huge and refuse every
  // call. Finding more messages than were counted is accepted; finding 6 of 7 is not.
  if (messages.size() < static_cast<size_t>(std::max(call->messages, 0)))
    throw ExportRefused(CallName(id) + ": " + std::to_string(call->messages) +
                        " messages were stored, " + std::to_string(messages.size()) +
                        " are left in the message tables that have CALL_ID: the file would be "
                        "short");
  const std::optional<int32_t> calling = CallingDirection(*call, messages);
  for (const CallMessage& m : messages) {
    // One message without a frame refuses the whole call.
    if (m.frame.empty()) {
      if (!HasFrameColumn(att, m.table))
        throw ExportRefused(CallName(id) + ": " + m.table +
                            " has no RAWFRAME column, so the database keeps no frames to "
                            "export; db/rawframe.sql adds it (messages stored from then on can "
                            "be exported)");
      throw ExportRefused(CallName(id) + ": its " + m.message + " of " + m.local_time +
                          " was stored without its frame (before db/rawframe.sql added "
                          "RAWFRAME): the call cannot be exported whole");
    }
    PcapMessage p;
    p.utc_us = LocalToUtcMicroseconds(m.time_us);
    p.system_type = static_cast<uint8_t>(HeaderField(m, id, "SYSTEMTYPE"));
    p.signal_type = static_cast<uint8_t>(HeaderField(m, id, "SIGNALTYPE"));
    p.direction = static_cast<uint8_t>(HeaderField(m, id, "DIRECTION"));
    p.payload = m.frame;
    // A short-form ISUP message has no label: its call's, the way this message went (the
    // calling side's messages go from OPC to DPC). Point codes the call does not know are 0.
    p.network_indicator = static_cast<uint8_t>(call->networkIndicator.value_or(0));
    // For a call 1234>5678 whose calling side has direction 0, a message with direction 1 gets OPC
    // 5678 and DPC 1234. When the calling direction is unknown, every message is written as
    // forward.
    const bool backward = calling && p.direction != *calling;
    const auto opc = static_cast<uint32_t>(call->opc.value_or(0));
    const auto dpc = static_cast<uint32_t>(call->dpc.value_or(0));
    p.opc = backward ? dpc : opc;
    p.dpc = backward ? opc : dpc;
    out.push_back(std::move(p));
  }
}

}  // namespace

// Gives one capture for all the calls or throws; a single call that fails stops the export.
CallCapture ExportCalls(fb::Attachment& attachment, const std::vector<int64_t>& call_ids) {
  std::vector<int64_t> ids;
  // A repeated id is dropped and the first order kept: 7, 3, 7 exports 7 and then 3. Otherwise its
  // packets would be in the file twice.
  for (const int64_t id : call_ids)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  std::vector<PcapMessage> messages;
  {
    CallMessageReader reader(attachment);
    for (const int64_t id : ids) AddCall(attachment, reader, id, messages);
  }
  CallCapture capture;
  capture.calls = ids.size();
  // Counted here because the vector is moved into CaptureFile below.
  capture.messages = messages.size();
  try {
    capture.file = CaptureFile(std::move(messages));
  } catch (const PcapError& e) {
    // The caller sees a capture that cannot be built as the same kind of refusal as an incomplete
    // call, with the text unchanged.
    throw ExportRefused(e.what());
  }
  return capture;
}

}  // namespace tracer::callsearch

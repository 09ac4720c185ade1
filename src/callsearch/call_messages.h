// The messages of one call, read back from the message tables for its ladder and its export:
// every message table (TBMES_*) with a CALL_ID column gives the rows of the call, read through
// its LOCALTIME index within the call's time window from TBCALLS, in the order they were received.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/call_row.h"
#include "store/fb_client.h"

namespace tracer::callsearch {

struct CallMessage {
  std::string table;           // the message table, e.g. "TBMES_IAM"
  std::string message;         // its message name (the table without "TBMES_"), e.g. "IAM"
  std::string local_time;      // LOCALTIME as stored, ISO 8601: "2026-12-15T10:00:00.1230"
  int64_t time_us = 0;         // the same as microseconds since 1970-01-01, local time taken as UTC
  std::vector<uint8_t> frame;  // RAWFRAME; empty when the table has no such column or it is NULL
  // Every other column (LOCALTIME included) as text, NULL columns left out, in table order;
  // times as ISO 8601 like local_time.
  std::vector<std::pair<std::string, std::string>> fields;

  // The field's text, or nullopt when the row has no such column or it is NULL.
  std::optional<std::string_view> Field(std::string_view column) const;
};

// Reads calls and their messages one after another within one read-only snapshot of the
// database: the message tables are listed, and each table's statement prepared, once for all
// the calls read (an export of many calls). Throws fb::Error.
class CallMessageReader {
 public:
  explicit CallMessageReader(fb::Attachment& attachment);
  ~CallMessageReader();
  CallMessageReader(const CallMessageReader&) = delete;
  CallMessageReader& operator=(const CallMessageReader&) = delete;

  // The TBCALLS row of the call; nullopt when there is none.
  std::optional<calls::CallRow> Call(int64_t call_id);
  // The call's messages in receive order (see LoadCallMessages).
  std::vector<CallMessage> Messages(const calls::CallRow& call);

 private:
  struct Tables;
  fb::Attachment& attachment_;
  fb::Transaction transaction_;
  std::unique_ptr<Tables> tables_;  // listed and prepared on first use
};

// The TBCALLS row of the call; nullopt when there is none. Throws fb::Error.
std::optional<calls::CallRow> LoadCall(fb::Attachment& attachment, int64_t call_id);

// The call's messages in receive order: LOCALTIME, then (for messages stored within the same
// millisecond) the capture's own Milliseconds stamp, then the order of a call's phases (IAM
// before ACM before ANM before REL before RLC; SETUP before ALERTING ...), then the order of the
// rows in their table. Throws fb::Error.
std::vector<CallMessage> LoadCallMessages(fb::Attachment& attachment, const calls::CallRow& call);
// The same for a CALL_ID; empty when there is no such call.
std::vector<CallMessage> LoadCallMessages(fb::Attachment& attachment, int64_t call_id);

// "2026-12-15 10:00:00.1234" or "2026-12-15T10:00:00.1234" (fraction optional, up to 6 digits)
// as microseconds since 1970-01-01 (the local time taken as UTC); nullopt for other text.
std::optional<int64_t> LocalTimeMicroseconds(std::string_view text);
// A day number (days since 1899-12-30) as microseconds since 1970-01-01, rounded to the
// millisecond as the database stores it.
int64_t DayNumberMicroseconds(double days);

}  // namespace tracer::callsearch

// The call table: call rows written in the open batch (a prepared INSERT for a call new since
// the last commit, a prepared UPDATE by the primary key for one that has its row; values bound
// typed) and the open calls read back at start.
#include <array>
#include <string>

#include "calls/call_row.h"
#include "common/string_list.h"
#include "store/call_row_read.h"
#include "store/database_objects.h"
#include "store/day_time.h"
#include "store/operation.h"

namespace tracer {

using namespace store_detail;

namespace {

// The columns of a call row in the order BindCall binds them; CALL_ID first.
constexpr std::array<const char*, 23> kColumns = {"CALL_ID",       "CONTROLLER_ID",
                                                  "PROTOCOL",      "NETWORKINDICATOR",
                                                  "OPC",           "DPC",
                                                  "CIC",           "CHANNEL",
                                                  "CALLREFERENCE", "CALLINGNUMBER",
                                                  "CALLEDNUMBER",  "SEIZED",
                                                  "ALERTED",       "ANSWERED",
                                                  "RELEASED",      "ENDED",
                                                  "RELEASECAUSE",  "RELEASELOCATION",
                                                  "RELEASEDBY",    "OUTCOME",
                                                  "MESSAGES",      "CALLINGDIRECTION",
                                                  "BCHANNEL"};

// A call new since the last commit has no row yet: a plain insert, without the lookup.
std::string InsertCallSql() {
  std::string sql = "INSERT INTO TBCALLS (";
  for (size_t i = 0; i < kColumns.size(); ++i) sql += std::string(i ? ", " : "") + kColumns[i];
  sql += ") VALUES (?";
  // The first marker is already in the text, so the loop adds 22 more to make one for each of the
  // 23 columns.
  for (size_t i = 1; i < kColumns.size(); ++i) sql += ", ?";
  return sql + ")";
}

// A call that has its row: updated through the primary key. The parameters are the other
// columns in order, then CALL_ID.
std::string UpdateCallSql() {
  std::string sql = "UPDATE TBCALLS SET ";
  // Starts at 1 to leave CALL_ID out of the SET list; the comma therefore begins with column 2.
  for (size_t i = 1; i < kColumns.size(); ++i)
    sql += std::string(i > 1 ? ", " : "") + kColumns[i] + " = ?";
  return sql + " WHERE CALL_ID = ?";
}

// Index 0 is the insert and index 1 the update. AddCall uses the same index for its prepared
// statements and their input buffers.
const std::string kCallSql[2] = {InsertCallSql(), UpdateCallSql()};

// Times come back as milliseconds since the day numbers' day 0, exactly as they were written.
std::string Milliseconds(const char* column) {
  // A time stored as day number 1.5 comes back as 129600000, which TimeAt turns into 1.5 again.
  return std::string("DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO ") + column +
         ")";
}

// Every column of a call row, in the order CallFrom reads them.
std::string SelectCallSql() {
  std::string sql =
      "SELECT CALL_ID, CONTROLLER_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, CHANNEL, "
      "CALLREFERENCE, CALLINGNUMBER, CALLEDNUMBER";
  // The five times take positions 11 to 15. CallFrom reads by position, so a column added or moved
  // here must be moved there too.
  for (const char* column : {"SEIZED", "ALERTED", "ANSWERED", "RELEASED", "ENDED"})
    sql += ", " + Milliseconds(column);
  return sql +
         ", RELEASECAUSE, RELEASELOCATION, RELEASEDBY, OUTCOME, MESSAGES, CALLINGDIRECTION, "
         "BCHANNEL FROM TBCALLS";
}

std::string OpenCallsSql() {
  // COALESCE takes the first time that is set, from the latest stage back to the earliest. A call
  // seized at 10.4 and answered at 10.5 counts as active at 10.5, so a limit of 10.45 keeps it. A
  // call with none of these times is kept whatever the limit.
  const std::string last_activity = "COALESCE(RELEASED, ANSWERED, ALERTED, SEIZED)";
  return SelectCallSql() + " WHERE ENDED IS NULL AND (" + last_activity + " IS NULL OR " +
         last_activity + " >= ?) ORDER BY CALL_ID";
}

// MAX over an empty table still returns one row, holding NULL, which ReadOpenCalls turns into 0.
constexpr const char* kLastCallIdSql = "SELECT MAX(CALL_ID) FROM TBCALLS";

// Must equal the size of kColumns, since the SQL markers are counted from that array and the
// buffers from this constant.
constexpr unsigned kCalls = 23;  // bound values of a call row

// Where column i of kColumns is bound: the insert binds in column order, the update binds
// CALL_ID last.
struct CallParams {
  bool idLast = false;
  // With idLast, column 0 goes to parameter 22, column 1 to 0 and column 22 to 21. Types, sizes
  // and values all go through this mapping, so they stay in step with the markers of either
  // statement.
  unsigned operator()(unsigned column) const {
    if (!idLast) return column;
    return column == 0 ? kCalls - 1 : column - 1;
  }
};

// Everything is a 32-bit integer unless listed here: CALL_ID is 64 bits wide, columns 2, 9, 10, 18
// and 19 are text, and 11 to 15 are times. The numbers are positions in kColumns, not parameter
// positions.
std::vector<fb::ParamType> CallParamTypes(CallParams at) {
  using fb::ParamType;
  std::vector<ParamType> types(kCalls, ParamType::Int32);
  types[at(0)] = ParamType::Int64;
  for (unsigned i : {2u, 9u, 10u, 18u, 19u}) types[at(i)] = ParamType::Text;
  for (unsigned i = 11; i <= 15; ++i) types[at(i)] = ParamType::Timestamp;
  return types;
}

// Sizes matter for the text columns alone, the others stay 0. Protocol, releasing side and outcome
// are bound without the cut that BindText makes, so a longer name among them needs a larger size
// here.
std::vector<unsigned> CallTextSizes(CallParams at) {
  std::vector<unsigned> sizes(kCalls, 0);
  sizes[at(2)] = 4;
  sizes[at(9)] = sizes[at(10)] = static_cast<unsigned>(calls::kMaxNumberLength);
  sizes[at(18)] = 8;
  sizes[at(19)] = 10;
  return sizes;
}

void BindInt(fb::MessageBuffer& in, unsigned i, const std::optional<int32_t>& v) {
  if (v)
    in.SetInt32(i, *v);
  else
    in.SetNull(i);
}

void BindText(fb::MessageBuffer& in, unsigned i, std::optional<std::string_view> v) {
  if (!v) {
    in.SetNull(i);
    return;
  }
  // A number longer than its parameter is cut to the capacity and loses its tail.
  in.SetText(i, v->substr(0, in.TextCapacity(i)));
}

void BindTime(fb::MessageBuffer& in, unsigned i, const std::optional<double>& v) {
  if (v)
    in.SetTimestamp(i, DayNumberToTimestamp(*v));
  else
    in.SetNull(i);
}

// The view points into the row's own string, so the row must outlive its use; BindCall uses it at
// once.
std::optional<std::string_view> Opt(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return std::string_view(*v);
}

// Sets every parameter on each call, to a value or to NULL. The input buffer is reused from call
// to call, so a field skipped here would carry over the value of the previous row.
void BindCall(fb::MessageBuffer& in, const calls::CallRow& r, CallParams at) {
  in.SetInt64(at(0), r.callId);
  in.SetInt32(at(1), r.controllerId);
  in.SetText(at(2), calls::ProtocolName(r.protocol));
  BindInt(in, at(3), r.networkIndicator);
  BindInt(in, at(4), r.opc);
  BindInt(in, at(5), r.dpc);
  BindInt(in, at(6), r.cic);
  BindInt(in, at(7), r.channel);
  BindInt(in, at(8), r.callReference);
  BindText(in, at(9), Opt(r.callingNumber));
  BindText(in, at(10), Opt(r.calledNumber));
  BindTime(in, at(11), r.seized);
  BindTime(in, at(12), r.alerted);
  BindTime(in, at(13), r.answered);
  BindTime(in, at(14), r.released);
  BindTime(in, at(15), r.ended);
  BindInt(in, at(16), r.releaseCause);
  BindInt(in, at(17), r.releaseLocation);
  if (r.releasedBy)
    in.SetText(at(18), calls::ReleasedByName(*r.releasedBy));
  else
    in.SetNull(at(18));
  in.SetText(at(19), calls::OutcomeName(r.outcome));
  in.SetInt32(at(20), r.messages);
  BindInt(in, at(21), r.callingDirection);
  BindInt(in, at(22), r.bChannel);
}

// Narrows the 64-bit value that the buffer returns; the columns read this way are written from
// 32-bit fields.
std::optional<int32_t> Int32At(const fb::MessageBuffer& out, unsigned i) {
  const std::optional<int64_t> v = out.GetInt(i);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// NULL stays apart from an empty text: the first gives no value, the second an empty string.
std::optional<std::string> TextAt(const fb::MessageBuffer& out, unsigned i) {
  if (out.IsNull(i)) return std::nullopt;
  return out.GetText(i);
}

// Divides by the milliseconds of a day: 129600000 gives 1.5, and 21600000 gives 0.25, six in the
// morning of day 0.
std::optional<double> TimeAt(const fb::MessageBuffer& out, unsigned i) {
  const std::optional<int64_t> ms = out.GetInt(i);
  if (!ms) return std::nullopt;
  return static_cast<double>(*ms) / 86'400'000.0;
}

// A row as written by BindCall; a row that names no known protocol or outcome is skipped.
std::optional<calls::CallRow> CallFrom(const fb::MessageBuffer& out) {
  calls::CallRow r;
  r.callId = out.GetInt(0).value_or(0);
  r.controllerId = Int32At(out, 1).value_or(0);
  // Names are trimmed before the lookup, so blanks around them do not matter.
  const std::optional<calls::Protocol> protocol = calls::ProtocolFromName(Trim(out.GetText(2)));
  const std::optional<calls::Outcome> outcome = calls::OutcomeFromName(Trim(out.GetText(19)));
  if (!protocol || !outcome) return std::nullopt;
  r.protocol = *protocol;
  r.networkIndicator = Int32At(out, 3);
  r.opc = Int32At(out, 4);
  r.dpc = Int32At(out, 5);
  r.cic = Int32At(out, 6);
  r.channel = Int32At(out, 7);
  r.callReference = Int32At(out, 8);
  r.callingNumber = TextAt(out, 9);
  r.calledNumber = TextAt(out, 10);
  r.seized = TimeAt(out, 11);
  r.alerted = TimeAt(out, 12);
  r.answered = TimeAt(out, 13);
  r.released = TimeAt(out, 14);
  r.ended = TimeAt(out, 15);
  r.releaseCause = Int32At(out, 16);
  r.releaseLocation = Int32At(out, 17);
  // Unlike protocol and outcome, the releasing side may be NULL, and its name does not decide
  // whether the row is skipped.
  if (!out.IsNull(18)) r.releasedBy = calls::ReleasedByFromName(Trim(out.GetText(18)));
  r.outcome = *outcome;
  r.messages = Int32At(out, 20).value_or(0);
  r.callingDirection = Int32At(out, 21);
  r.bChannel = Int32At(out, 22);
  return r;
}

}  // namespace

void store_detail::NoteCallObjects(StoreState& state, const DatabaseObjects& objects) {
  // Calls are kept only when the call table exists and no message table lacks its CALL_ID column;
  // one such table is enough to turn them off.
  state.calls_kept = objects.calls_table && objects.tables_without_call_id.empty();
  if (state.calls_kept) {
    // Once the objects are complete the notice is armed again, so a later lack is reported anew.
    state.calls_off_told = false;
    return;
  }
  // Says it once for as long as the lack lasts, and not at all when the configuration has calls
  // switched off.
  if (!state.config.calls || state.calls_off_told) return;
  state.calls_off_told = true;
  // Names what is lacking, joined by "and" when both are: "the call table TBCALLS and the CALL_ID
  // column in 3 message table(s), e.g. " and the first table's name.
  std::string what = objects.calls_table ? std::string() : "the call table TBCALLS";
  if (!objects.tables_without_call_id.empty())
    what += std::string(what.empty() ? "" : " and ") + "the CALL_ID column in " +
            std::to_string(objects.tables_without_call_id.size()) + " message table(s), e.g. " +
            objects.tables_without_call_id.front();
  LogForced("DBOpen:: calls are off: " + state.config.db_file + " lacks " + what +
            "; messages are stored as before. To keep calls, run db/calls.sql on the database "
            "(or create it with tracer-schema create) and start the service again");
}

// The flag belongs to the shared state, so it is read under the operation lock; a store without
// state keeps no calls.
bool FirebirdStore::KeepsCalls() {
  StoreState* state = state_.get();
  if (state == nullptr) return false;
  OperationLock operation(*state);
  return state->calls_kept;
}

// Writes the row within the open batch, so it is committed together with the batch's other work.
// The caller says through created whether the row is new since the last commit, which picks the
// insert or the update.
StoreResult FirebirdStore::AddCall(const calls::CallRow& row, bool created) {
  // Kept outside the operation because the failure handler needs it too: it must name and free the
  // statement that was tried last, which may be the insert after an update that found no row.
  size_t kind = created ? 0 : 1;
  const int result = RunOperation(
      state_.get(), "DBStoreCall", TransactionUse::Batch,
      [&](StoreState& state, uint64_t) {
        const auto write = [&](size_t k) {
          fb::Statement& statement = state.call_write[k];
          fb::MessageBuffer& input = state.call_input[k];
          const CallParams at{.idLast = k == 1};
          // Prepared on first use and kept for later calls. The input buffer is made along with
          // the statement, as its layout depends on whether CALL_ID comes first or last.
          if (!statement.Prepared()) {
            statement.Prepare(state.attachment, state.transaction, kCallSql[k]);
            input = statement.MakeInput(CallParamTypes(at), CallTextSizes(at));
          }
          BindCall(input, row, at);
          statement.Execute(state.transaction, &input);
        };
        write(kind);
        // A row that should be there and is not (deleted by hand, say) is written anew: the
        // call is never lost for want of its row.
        if (kind == 1 && state.call_write[1].AffectedRecords() == 0) write(kind = 0);
        return 0;
      },
      [&](StoreState& state) {
        // Logs the SQL and the call, then frees the statement, so that the next call finds it
        // unprepared and prepares it again.
        LogContinuation(std::string(kContinuation) + " SQL:\r\n" + kCallSql[kind]);
        LogContinuation(std::string(kContinuation) + " CALL_ID=" + std::to_string(row.callId));
        state.call_write[kind].Free();
      });
  // An unavailable database is told apart from a refused row; any other result but 0 counts as
  // refused.
  if (result == kOperationUnavailable) return StoreResult::Unavailable;
  return result == 0 ? StoreResult::Ok : StoreResult::Refused;
}

// Reads the highest CALL_ID in the table and the calls still open, both in one transaction of its
// own. The highest id covers ended calls as well, so it can be above the ids of the rows returned.
StoreResult FirebirdStore::ReadOpenCalls(double since, std::vector<calls::CallRow>& rows,
                                         int64_t& last_call_id) {
  rows.clear();
  last_call_id = 0;
  const int result = RunOperation(
      state_.get(), "DBReadOpenCalls", TransactionUse::Own,
      [&](StoreState& state, uint64_t) {
        fb::Statement last;
        last.Prepare(state.attachment, state.transaction, kLastCallIdSql);
        fb::MessageBuffer last_out = last.MakeOutput();
        fb::Cursor last_cursor;
        last_cursor.Open(last, state.transaction, nullptr, last_out);
        // NULL from an empty table leaves the id at 0.
        if (last_cursor.Fetch(last_out)) last_call_id = last_out.GetInt(0).value_or(0);
        last_cursor.Close();

        fb::Statement stmt;
        stmt.Prepare(state.attachment, state.transaction, OpenCallsSql());
        // The only parameter is the time limit; its text size is 0 because it is not text.
        fb::MessageBuffer in = stmt.MakeInput({fb::ParamType::Timestamp}, {0});
        in.SetTimestamp(0, DayNumberToTimestamp(since));
        fb::MessageBuffer out = stmt.MakeOutput();
        fb::Cursor cursor;
        cursor.Open(stmt, state.transaction, &in, out);
        // Rows that CallFrom rejects are left out without stopping the read.
        while (cursor.Fetch(out))
          if (std::optional<calls::CallRow> row = CallFrom(out)) rows.push_back(std::move(*row));
        cursor.Close();
        return 0;
      },
      [](StoreState&) {});
  if (result == 0) return StoreResult::Ok;
  // A read that failed midway may have added some rows; they are dropped so that the caller gets
  // no partial list.
  rows.clear();
  // An operation of its own reports an unreachable database as -1 too: ask the connection.
  StoreState* state = state_.get();
  if (state == nullptr) return StoreResult::Unavailable;
  // The lock is taken here, after RunOperation has returned, to look at the connection state.
  OperationLock operation(*state);
  return ConnectionUsable(*state) ? StoreResult::Refused : StoreResult::Unavailable;
}

// Works in the caller's transaction, outside the store's operation handling, so database errors
// reach the caller.
std::optional<calls::CallRow> ReadCallRow(fb::Attachment& attachment, fb::Transaction& transaction,
                                          int64_t call_id) {
  fb::Statement stmt;
  stmt.Prepare(attachment, transaction, SelectCallSql() + " WHERE CALL_ID = ?");
  fb::MessageBuffer in = stmt.MakeInput({fb::ParamType::Int64}, {0});
  in.SetInt64(0, call_id);
  fb::MessageBuffer out = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, transaction, &in, out);
  std::optional<calls::CallRow> row;
  // CALL_ID is the primary key, so there is at most one row and a single fetch is enough.
  if (cursor.Fetch(out)) row = CallFrom(out);
  return row;
}

}  // namespace tracer

// The PostgreSQL message store: connection, controller functions, column plans, COPY batches.
#include "store/pg_store.h"

#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <utility>

#include "common/ascii_case.h"
#include "common/field_name.h"
#include "common/hex_string.h"
#include "common/string_list.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/tick.h"
#include "store/active_messages.h"
#include "store/pg_partitions.h"
#include "store/store_factory.h"
#include "store/store_state.h"

namespace tracer {

namespace {

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  // The whole text must be the number: "12a", " 12", "+5" and an empty text fail, and so does a
  // value too large for T. from_chars ignores the locale.
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  return r.ec == std::errc() && r.ptr == end;
}

std::optional<std::string> Opt(const std::optional<int32_t>& v) {
  return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt;
}

std::optional<std::string> OptTime(const std::optional<double>& v) {
  return v ? std::optional<std::string>(pg::DayNumberTimestampText(*v)) : std::nullopt;
}

// The order fixes the meaning of $1 to $23 in UpsertCallSql and of the parameter list in Commit. A
// new column must be added in all of them at the same position, and in the update list too.
constexpr const char* kCallColumns =
    "call_id, controller_id, protocol, networkindicator, opc, dpc, cic, channel, callreference, "
    "callingnumber, callednumber, seized, alerted, answered, released, ended, releasecause, "
    "releaselocation, releasedby, outcome, messages, callingdirection, bchannel";

// The call row's upsert: inserted, or every column but the key replaced.
std::string UpsertCallSql() {
  // call_id and controller_id are left out because they are the conflict key. EXCLUDED is the row
  // that was to be inserted, so a NULL in the new row also overwrites an older value.
  std::string update;
  for (std::string_view col :
       {"protocol",        "networkindicator", "opc",           "dpc",          "cic",
        "channel",         "callreference",    "callingnumber", "callednumber", "seized",
        "alerted",         "answered",         "released",      "ended",        "releasecause",
        "releaselocation", "releasedby",       "outcome",       "messages",     "callingdirection",
        "bchannel"})
    update += (update.empty() ? "" : ", ") + std::string(col) + " = EXCLUDED." + std::string(col);
  return std::string("INSERT INTO tbcalls (") + kCallColumns +
         ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12::timestamp, $13::timestamp, "
         "$14::timestamp, $15::timestamp, $16::timestamp, $17, $18, $19, $20, $21, $22, $23) "
         "ON CONFLICT (controller_id, call_id) DO UPDATE SET " +
         update;
}

using store_detail::Elapsed;
using store_detail::kContinuation;
using store_detail::LogContinuation;
using store_detail::LogForced;

// The query was cancelled (the watchdog's cancel request, or statement_timeout).
bool Cancelled(const std::exception& e) {
  // 57014 is not a lost connection for pg::Error, so Fail keeps the connection after a cancel.
  // Readers use this test to report the outage that the cancel stands for instead of a refusal.
  const auto* pg_error = dynamic_cast<const pg::Error*>(&e);
  return pg_error != nullptr && pg_error->SqlState() == "57014";
}

}  // namespace

PostgresStore::Operation::Operation(PostgresStore& store) : store_(store) {
  // Operations nest, for example ReconnectIfNeeded calls Open. Only the outermost one settles an
  // old cancel request and sets the start tick, so the watchdog measures the whole operation and
  // not its last part.
  if (store_.operation_depth_++ != 0) return;
  // Comes before the tick is set, so waiting for an old cancel request is not itself counted as a
  // call in progress. It may drop the connection, so operations look at conn_ after this
  // constructor has run.
  store_.SettleCancelRequest();
  store_.call_started_.store(GetTickCountMs());
}

PostgresStore::Operation::~Operation() {
  // Back to 0 only when the outermost operation ends; CancelCall does nothing while the tick is 0.
  if (--store_.operation_depth_ == 0) store_.call_started_.store(0);
}

PostgresStore::PostgresStore(StoreConfig config) : config_(std::move(config)) {}

PostgresStore::~PostgresStore() {
  // May follow an explicit Done: with no connection and initialized_ false, the second run closes
  // and logs nothing.
  Done();
}

void PostgresStore::Init() {
  if (initialized_) return;
  initialized_ = true;
  if (config_.protocol >= 1) WriteLog("CreateDBControls:: OK", true, false);
}

void PostgresStore::Done() {
  ClearBatch();  // a batch not committed is not stored: its frames wait in the journal
  if (conn_) {
    const uint64_t start = GetTickCountMs();
    // Closes without a COMMIT. Rows wait in memory until Commit sends them, so there is no open
    // transaction with rows to finish here.
    DropConnection();
    if (config_.protocol >= 1)
      WriteLog(Elapsed(start) + " DBClose:: Successfully disconnected from database", true, false);
  }
  if (initialized_ && config_.protocol >= 1) WriteLog("DestroyDBControls:: OK", true, false);
  initialized_ = false;
}

void PostgresStore::SetCancelTarget() noexcept {
  std::shared_ptr<PGcancel> handle;
  int socket = -1;
  if (conn_) {
    // Made before the lock is taken, so the watchdog is not held up by libpq's work.
    handle = conn_->CancelHandle();
    socket = conn_->Socket();
  }
  std::lock_guard guard(cancel_lock_);
  // The swap leaves the former handle in the local variable. It was declared before the guard, so
  // it is released after the lock is.
  cancel_.swap(handle);
  socket_ = socket;
}

void PostgresStore::DropConnection() noexcept {
  {
    // Before the socket is closed: the watchdog never shuts down a descriptor reused since.
    std::lock_guard guard(cancel_lock_);
    // A cancel thread that is still running holds its own share of the handle, so this reset does
    // not free it under PQcancel.
    cancel_.reset();
    cancel_request_ = {};  // it names this connection's server process only
    socket_ = -1;
  }
  conn_.reset();
}

void PostgresStore::SettleCancelRequest() noexcept {
  std::shared_future<void> request;
  {
    std::lock_guard guard(cancel_lock_);
    // Moved out under the lock, so the wait below runs without it and a request is settled once.
    request = std::exchange(cancel_request_, {});
  }
  // The usual case: the last call was not cancelled, and nothing is waited for.
  if (!request.valid()) return;
  // The call the request was for returned on a connection that is still open. The server takes
  // a request whenever it gets to it: one that came after that call ended would end the next
  // call on this connection instead. The next call goes once the server has taken it (a server
  // that answered takes it at once); if it does not, this connection is not used again.
  if (request.wait_for(std::chrono::seconds(std::max(1, config_.db_timeout_s))) ==
      std::future_status::ready)
    return;
  LogForced(
      "DBOpen:: a cancel request of the last call was not taken; the connection is closed "
      "so that it cannot end a later call");
  // The operation that is starting then finds no connection: those that call Open connect anew,
  // while Commit reports its batch as lost.
  DropConnection();
}

void PostgresStore::CancelCall(bool abort) {
  // Runs on the watchdog's thread. With no call in progress, a cancel could only hit a later one.
  if (call_started_.load() == 0) return;
  std::lock_guard guard(cancel_lock_);
  if (abort) {
    // A server that does not answer at all never ends the call: its connection is cut here, and
    // the call returns at once as a lost connection.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    return;
  }
  // The cancel request opens a connection of its own to the server and waits for its answer,
  // which a stopped server never gives: it is sent from a thread of its own.
  if (!cancel_) return;
  std::promise<void> taken;  // kept when PQcancel returns: the server has taken the request
  cancel_request_ = taken.get_future().share();
  // The thread owns a share of the handle and the promise and captures nothing of the store, so it
  // may outlive both the connection and the store.
  std::thread([handle = cancel_, taken = std::move(taken)]() mutable {
    char error[256];
    // The outcome is not looked at: a request that could not be delivered is finished too, and
    // SettleCancelRequest waits only for the attempt to end.
    PQcancel(handle.get(), error, sizeof error);
    taken.set_value();
  }).detach();
}

void PostgresStore::Fail(const std::string& what, const std::exception& e) {
  // Kept for a later Refuse or log line, and set before the connection is judged, because the
  // "connection lost" line below shows it.
  last_error_ = what + ": " + e.what();
  const auto* pg_error = dynamic_cast<const pg::Error*>(&e);
  // An exception that is not a pg::Error, such as a reply that does not parse as a number, also
  // costs the connection. Callers test conn_ after Fail: still set means the server refused the
  // statement, empty means an outage.
  if (pg_error == nullptr || pg_error->ConnectionLost() || (conn_ && !conn_->Connected())) {
    if (conn_ && config_.protocol >= 1)
      WriteLog("DBOpen:: connection lost: " + last_error_, true, false);
    if (conn_ && config_.metrics) config_.metrics->DatabaseDown("connection lost");
    DropConnection();
  }
}

bool PostgresStore::Open() {
  // This is libpq's local view, without a round trip. A connection that broke while idle can still
  // look good here and fails at its next statement, where Fail drops it.
  if (conn_ && conn_->Connected()) return true;
  if (conn_) {
    if (config_.metrics) config_.metrics->DatabaseDown("connection lost");
    DropConnection();
  }
  Operation operation(*this);
  const uint64_t start = GetTickCountMs();
  try {
    if (config_.protocol >= 1)
      WriteLog(Elapsed(start) + " DBOpen:: Connecting to " + LoggableDatabaseName(config_.db_file),
               true, false);
    // Held in a local until the set-up below is complete, so an exception closes it and leaves
    // conn_ empty.
    pg::Connection c = pg::Connection::Open(config_.db_file, config_.db_pass, config_.db_timeout_s);
    // Set for the whole session (false: not just for the transaction). The server reads the text
    // fields of the COPY stream in this encoding.
    if (!config_.db_lang.empty())
      c.Query("SELECT set_config('client_encoding', $1, false)", {config_.db_lang});
    const pg::Result found = c.Query(
        "SELECT to_regclass('tbjournalpos') IS NOT NULL, to_regclass('tbcalls') IS NOT NULL");
    // Looked up at each connection, so a table created or removed since the last one is noticed.
    // The two flags decide whether Commit writes the mark and whether AddCall takes rows.
    keeps_position_ = found.Value(0, 0) == "t";
    keeps_calls_ = found.Value(0, 1) == "t";
    // Today's partitions and the next days' are there before the first batch needs them.
    try {
      for (std::string& day : MakePartitionsAhead(c)) made_days_.insert(std::move(day));
    } catch (const pg::Error& e) {
      // A refusal, such as a lock not granted within the limit, is logged and the connection is
      // used all the same: days missing from made_days_ are made by MakePartitions before a batch
      // that needs them.
      if (e.ConnectionLost()) throw;
      LogForced(Elapsed(start) + " DBOpen:: the day partitions ahead: FAIL: " + e.what());
    }
    conn_.emplace(std::move(c));
    // From here on the watchdog can reach the connection. It must follow the emplace, since it
    // reads the handle and socket from conn_.
    SetCancelTarget();
    // Stays set until ReconnectIfNeeded reads it, so a reconnection that happened inside another
    // operation is still reported and the controller registered again.
    reopened_ = true;
    if (config_.protocol >= 1)
      WriteLog(Elapsed(start) + " DBOpen:: Successfully connected to database", true, false);
    if (config_.metrics) config_.metrics->DatabaseConnected();
    return true;
  } catch (const std::exception& e) {
    last_error_ = std::string("connect: ") + e.what();
    LogForced(Elapsed(start) + " DBOpen:: Cannot connect to database: " + e.what());
    if (config_.metrics) config_.metrics->DatabaseDown(e.what());
    return false;
  }
}

bool PostgresStore::Available() {
  Operation operation(*this);
  return Open();
}

ConnectionCheck PostgresStore::ReconnectIfNeeded() {
  Operation operation(*this);
  if (!Open()) return ConnectionCheck::Unreachable;
  const bool reopened = reopened_;
  // Cleared by reading, so one reconnection is reported once. Nothing is cleared when Open fails.
  reopened_ = false;
  return reopened ? ConnectionCheck::Reopened : ConnectionCheck::Usable;
}

int PostgresStore::CallFunction(const char* name, const std::string& sql,
                                const std::vector<std::optional<std::string>>& args,
                                const std::string& shown_args, const std::string& failure_line) {
  Operation operation(*this);
  if (!Open()) return -1;
  const uint64_t start = GetTickCountMs();
  try {
    // Runs outside BEGIN, so the function's effects are committed with the statement.
    const pg::Result r = conn_->Query(sql, args);
    // A function that returns NULL, as one declared void can, counts as 0, which is success for
    // Connect. GetControllerID turns the same 0 into -1.
    const int result = r.IsNull(0, 0) ? 0 : std::stoi(std::string(r.Value(0, 0)));
    if (config_.protocol >= 1)
      WriteLog(Elapsed(start) + " " + name + ":: (" + shown_args + ") -> " + std::to_string(result),
               true, false);
    return result;
  } catch (const std::exception& e) {
    LogForced(Elapsed(start) + " " + name + ":: FAIL: " + e.what());
    LogContinuation(std::string(kContinuation) + " SQL:\r\n" + sql);
    LogContinuation(failure_line);
    Fail(name, e);
    return -1;
  }
}

int PostgresStore::GetControllerID(std::string_view mac, std::string_view server_address) {
  const int id = CallFunction("DBGetControllerID", "SELECT proc_getcontrolleridbymac($1, $2)",
                              {std::string(mac), std::string(server_address)}, std::string(mac),
                              std::string(kContinuation) + " MAC:\r\n" + std::string(mac));
  // Ids are positive; 0, negative results and failures all become -1, so the caller has one value
  // to test.
  return id > 0 ? id : -1;
}

int PostgresStore::Connect(int32_t controller_id, int32_t recovery_mode) {
  const int result = CallFunction(
      "DBConnect", "SELECT proc_connect($1::integer, $2::integer)",
      {std::to_string(controller_id), std::to_string(recovery_mode)},
      std::to_string(controller_id) + ", " + std::to_string(recovery_mode),
      std::string(kContinuation) + " ControllerID:\r\n" + std::to_string(controller_id));
  // Commit keys the journal mark by this id and ReadOpenCalls filters by it, so a successful
  // Connect must come before either. A failed Connect leaves the former id in place.
  if (result == 0) controller_id_ = controller_id;
  return result;
}

int PostgresStore::Disconnect(int32_t controller_id) {
  return CallFunction(
      "DBDisconnect", "SELECT proc_disconnect($1::integer)", {std::to_string(controller_id)},
      std::to_string(controller_id),
      std::string(kContinuation) + " ControllerID:\r\n" + std::to_string(controller_id));
}

bool PostgresStore::IsActive(std::string_view table) {
  return ActiveMessagesList(config_.active_messages, table);
}

StoreResult PostgresStore::LoadTableFields() {
  Operation operation(*this);
  if (!Open()) return StoreResult::Refused;
  try {
    // The columns of the partitioned message tables (the partitions have the same).
    const pg::Result r = conn_->Query(
        "SELECT c.relname, a.attname, format_type(a.atttypid, NULL), "
        "CASE WHEN a.atttypmod > 4 THEN a.atttypmod - 4 ELSE 0 END, a.attnotnull "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid "
        "WHERE c.relkind = 'p' AND c.relname LIKE 'tbmes\\_%' AND n.nspname = current_schema() "
        "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, a.attnum");
    // Rows already buffered are laid out for the old column order, so the open batch is discarded
    // and this must be called between batches. It happens after the query has succeeded: a failed
    // load leaves the old plans as they were.
    ClearBatch();
    table_of_message_.clear();  // points into tables_
    tables_.clear();
    for (int i = 0; i < r.Rows(); ++i) {
      Table& t = tables_[std::string(r.Value(i, 0))];
      // The message's name in upper case without the prefix: tbmes_abc gives ABC. Commit counts
      // stored rows under it.
      if (t.message.empty()) t.message = AsciiUpper(r.Value(i, 0).substr(6));  // after "tbmes_"
      Column col;
      col.name = std::string(r.Value(i, 1));
      const std::string_view type = r.Value(i, 2);
      // format_type was asked without a modifier, so varchar(20) arrives as plain "character
      // varying". Its length comes separately: PostgreSQL stores 24 for it, and the query
      // subtracts 4.
      col.type = type == "smallint"                      ? Column::SmallInt
                 : type == "integer"                     ? Column::Integer
                 : type == "bigint"                      ? Column::BigInt
                 : type == "timestamp without time zone" ? Column::Timestamp
                 : type == "character varying"           ? Column::VarChar
                 : type == "bytea"                       ? Column::Bytes
                                                         : Column::Other;
      // 0 stands for no declared limit, and Convert then skips the length check.
      col.length = std::stoi(std::string(r.Value(i, 3)));
      col.not_null = r.Value(i, 4) == "t";
      // Taken before the push_back, so the size is the new column's index. The same index serves
      // columns, row_, octets_ and the order of the fields in the COPY stream.
      t.column_of.emplace(col.name, static_cast<int>(t.columns.size()));
      t.columns.push_back(std::move(col));
    }
    for (auto& [name, t] : tables_) {
      std::string list;
      for (const Column& c : t.columns)
        list += (list.empty() ? "" : ", ") + pg::QuoteIdentifier(c.name);
      // The column list is spelled out so that the stream's field order is the order of t.columns.
      t.copy_sql =
          "COPY " + pg::QuoteIdentifier(name) + " (" + list + ") FROM STDIN (FORMAT binary)";
    }
    if (config_.protocol >= 1)
      WriteLog("DBGetTableFieldsData:: " + std::to_string(tables_.size()) + " table(s)", true,
               false);
    return StoreResult::Ok;
  } catch (const std::exception& e) {
    LogForced("DBGetTableFieldsData:: FAIL: " + std::string(e.what()));
    Fail("load the message tables' columns", e);
    return StoreResult::Refused;
  }
}

bool PostgresStore::Convert(const RecordLine& line, const Column& column, Value& value,
                            std::string& why) {
  // Kind starts as Null, so a bare `return true` below means "no value" and false means that the
  // record is refused with `why`. It also removes what an earlier line left in the slot.
  value = Value{};
  // A text value of blanks and control characters only is no value (NULL), as on Firebird.
  if (line.Kind == FieldKind::Text && column.type != Column::Timestamp && Trim(line.Value).empty())
    return true;
  switch (column.type) {
    case Column::SmallInt:
    case Column::Integer:
    case Column::BigInt: {
      int64_t n = line.Number;
      // A typed integer uses its Number as it is; any other kind has its text parsed. An empty
      // text is NULL, but one with other characters beside the digits is refused.
      if (line.Kind != FieldKind::Integer) {
        if (line.Value.empty()) return true;  // no value: NULL
        if (!ParseNumber(line.Value, n)) {
          why = "not an integer";
          return false;
        }
      }
      const int64_t low = column.type == Column::SmallInt  ? std::numeric_limits<int16_t>::min()
                          : column.type == Column::Integer ? std::numeric_limits<int32_t>::min()
                                                           : std::numeric_limits<int64_t>::min();
      const int64_t high = column.type == Column::SmallInt  ? std::numeric_limits<int16_t>::max()
                           : column.type == Column::Integer ? std::numeric_limits<int32_t>::max()
                                                            : std::numeric_limits<int64_t>::max();
      // Add narrows the number to the column's width without a further check. 40000 fits an
      // integer column but not a smallint, where the cast would turn it into -25536.
      if (n < low || n > high) {
        why = "out of the column's range";
        return false;
      }
      value.kind = Value::Integer;
      value.number = n;
      return true;
    }
    case Column::Timestamp: {
      double days = line.Days;
      // As for integers: a typed time brings its day number, other kinds are parsed from the text.
      if (line.Kind != FieldKind::Time) {
        if (line.Value.empty()) return true;
        if (!ParseNumber(line.Value, days)) {
          why = "not a day number";
          return false;
        }
      }
      // Years 1 to 9999, as on Firebird.
      if (!(days >= -693593.0 && days < 2958466.0)) {
        // The range runs from 0001-01-01 (-693593) up to but not including 10000-01-01 (2958466).
        // The negated form also refuses NaN, which parses as a number but fails both comparisons.
        why = "a date outside the years 1 to 9999";
        return false;
      }
      value.kind = Value::Timestamp;
      value.number = pg::DayNumberToPgMicroseconds(days);
      return true;
    }
    case Column::Bytes:
      // The hexadecimal text is passed on unchecked; Add unpacks it and refuses the record when
      // that fails.
      value.kind = Value::Bytes;
      value.text = line.Value;
      return true;
    case Column::VarChar:
      if (column.length > 0 && line.Value.size() > static_cast<size_t>(column.length)) {
        why = "longer than the column's " + std::to_string(column.length) + " characters";
        return false;
      }
      value.kind = Value::Text;
      value.text = line.Value;
      return true;
    case Column::Other:
      // If such a column is NOT NULL, Add refuses the record in its check for missing values.
      return true;  // a column of a type the store does not fill stays NULL
  }
  return true;
}

StoreResult PostgresStore::Refuse(const RecordView& record, const std::string& message,
                                  uint64_t start) {
  // Callers set last_error_ first, as it is the text logged here. They also call this before
  // BeginRow, so a refused record leaves nothing in the table's buffer and the batch's other rows
  // stay.
  LogForced(Elapsed(start) + " DBStoreMessage:: FAIL: " + last_error_);
  LogContinuation(std::string(kContinuation) + " PAR:\r\n" + record.Text());
  if (config_.metrics) config_.metrics->RowRejected(message);
  return StoreResult::Refused;
}

int32_t PostgresStore::ColumnOf(Table& t, const RecordLine& line, const FieldNameTable* names) {
  const auto lookup = [&t, &line] {
    // The Table line selects the message table; it is not a value, even if a column had that name.
    if (line.Name == "Table") return Table::kNoColumn;
    const auto col = t.column_of.find(AsciiLower(MakeFieldName(line.Name)));
    return col == t.column_of.end() ? Table::kNoColumn : static_cast<int32_t>(col->second);
  };
  // Without a name table or an id there is nothing to index a cache by, so the name is looked up
  // every time.
  if (names == nullptr || line.Id == kNoFieldId) return lookup();
  if (names->Serial() != t.names_serial) {
    // Another record object numbers its fields its own way: start over.
    t.names_serial = names->Serial();
    t.column_by_id.clear();
  }
  // New slots are filled with kUnseen, so a first id of 7 makes eight slots of which one is
  // resolved below. The reference is taken after this because resize may move the elements.
  if (line.Id >= t.column_by_id.size()) t.column_by_id.resize(line.Id + 1, Table::kUnseen);
  int32_t& index = t.column_by_id[line.Id];
  // The lookup runs once per id; kNoColumn is stored as well, so fields without a column do not
  // repeat the name conversion and search.
  if (index == Table::kUnseen) index = lookup();
  return index;
}

StoreResult PostgresStore::Add(const RecordView& record) {
  // No reconnection here: rows buffered before the loss belong to the same batch, and the caller
  // has to learn that it is gone. Add itself sends nothing; the server sees the row at Commit.
  if (!conn_) return StoreResult::Unavailable;
  const uint64_t start = GetTickCountMs();
  const std::string_view message_name = record.Value("Table");
  auto known = table_of_message_.find(message_name);
  if (known == table_of_message_.end()) {
    const auto it = tables_.find("tbmes_" + AsciiLower(message_name));
    // Names come from the records and unknown ones are kept too, so the map has a limit. Emptying
    // it costs only new searches in tables_.
    if (table_of_message_.size() >= kMaxMessageNames) table_of_message_.clear();
    known = table_of_message_
                .emplace(std::string(message_name), it == tables_.end() ? nullptr : &it->second)
                .first;
  }
  const std::string& message = known->first;
  // A null entry is a remembered miss: the name was looked up and has no table.
  if (known->second == nullptr) {
    last_error_ = "no message table for Table=" + message;
    return Refuse(record, message, start);
  }
  Table& t = *known->second;
  // Every column starts as Null, so those without a line in the record are written as NULL.
  row_.assign(t.columns.size(), Value{});
  // Resized rather than reassigned, so the octet buffers of earlier rows can be used again.
  octets_.resize(t.columns.size());
  std::optional<double> local_time;
  for (const RecordLine& line : record.Lines()) {
    const int32_t index = ColumnOf(t, line, record.Names());
    if (index < 0) continue;  // the Table line, or a field without a column (as on Firebird)
    const Column& column = t.columns[static_cast<size_t>(index)];
    // When two lines lead to the same column, the later one wins, since Convert resets the slot
    // first.
    Value& value = row_[static_cast<size_t>(index)];
    std::string why;
    if (!Convert(line, column, value, why)) {
      last_error_ = "Table=" + message + ": " + std::string(line.Name) + "=" +
                    std::string(line.Value) + " " + why;
      return Refuse(record, message, start);
    }
    if (value.kind == Value::Bytes &&
        !PackedHexOctets(value.text, octets_[static_cast<size_t>(index)])) {
      last_error_ = "Table=" + message + ": " + std::string(line.Name) + " is not hexadecimal";
      return Refuse(record, message, start);
    }
    // The day of this value decides which partition the row needs. Only a converted timestamp
    // counts, so an empty value does not reach the number parsing.
    if (column.name == "localtime" && value.kind == Value::Timestamp)
      local_time = line.Kind == FieldKind::Time ? line.Days : std::stod(std::string(line.Value));
  }
  // Checked here because COPY fails as a whole: one missing value found by the server at Commit
  // would cost every row of the batch.
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].not_null && row_[i].kind == Value::Null) {
      last_error_ = "Table=" + message + ": no value for " + t.columns[i].name;
      return Refuse(record, message, start);
    }
  // The record has passed every check by now. The loop writes exactly one field per column, NULL
  // included, which keeps the promised count.
  t.rows.BeginRow(static_cast<int16_t>(t.columns.size()));
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Value& v = row_[i];
    switch (v.kind) {
      case Value::Null:
        t.rows.Null();
        break;
      case Value::Integer:
        // Binary COPY needs the column's exact width. Convert has already checked the range, so
        // the casts lose nothing.
        if (t.columns[i].type == Column::SmallInt)
          t.rows.Int16(static_cast<int16_t>(v.number));
        else if (t.columns[i].type == Column::Integer)
          t.rows.Int32(static_cast<int32_t>(v.number));
        else
          t.rows.Int64(v.number);
        break;
      case Value::Timestamp:
        t.rows.Timestamp(v.number);
        break;
      case Value::Bytes:
        t.rows.Octets(octets_[i]);
        break;
      case Value::Text:
        t.rows.Text(v.text);
        break;
    }
  }
  // Rows tend to share a day, so the date text is built only when the day differs from the
  // previous row's. The cast drops the time: 45000.25 and 45000.75 are both day 45000.
  if (local_time && static_cast<int64_t>(*local_time) != last_day_) {
    last_day_ = static_cast<int64_t>(*local_time);
    batch_days_.insert(pg::DayNumberDate(*local_time));
  }
  ++pending_rows_;
  return StoreResult::Ok;
}

StoreResult PostgresStore::AddCall(const calls::CallRow& row, bool /*created*/) {
  if (!conn_) return StoreResult::Unavailable;
  if (!keeps_calls_) return StoreResult::Refused;
  // Only buffered, so a row the server would refuse shows at Commit. `created` is not needed
  // because the upsert covers both cases, and a call added twice in a batch ends with its later
  // row.
  calls_.push_back(row);
  return StoreResult::Ok;
}

StoreResult PostgresStore::ReadOpenCalls(double since, std::vector<calls::CallRow>& rows,
                                         int64_t& last_call_id) {
  Operation operation(*this);
  // Cleared before any return, so the caller never sees rows of an earlier read beside a failure.
  rows.clear();
  last_call_id = 0;
  if (!Open()) return StoreResult::Unavailable;
  if (!keeps_calls_) return StoreResult::Refused;
  // Times come back as day numbers (25569 is 1970-01-01).
  auto day = [](const char* column) {
    // Seconds since 1970 divided by the seconds of a day, then shifted: 1970-01-01 12:00 gives
    // 43200 / 86400 + 25569 = 25569.5.
    return std::string("EXTRACT(EPOCH FROM ") + column + ") / 86400 + 25569";
  };
  // The order here fixes the column numbers 0 to 21 used when the rows are read below; the five
  // times are 10 to 14.
  std::string select;
  for (const char* col : {"call_id", "protocol", "networkindicator", "opc", "dpc", "cic", "channel",
                          "callreference", "callingnumber", "callednumber"})
    select += std::string(select.empty() ? "" : ", ") + col;
  for (const char* col : {"seized", "alerted", "answered", "released", "ended"})
    select += ", " + day(col);
  select +=
      ", releasecause, releaselocation, releasedby, outcome, messages, callingdirection, "
      "bchannel";
  try {
    const std::string id = std::to_string(controller_id_);
    // COALESCE takes the time of the latest stage reached: released, else answered, alerted,
    // seized. A call with none of them is taken too, since its age cannot be told.
    const pg::Result r = conn_->Query(
        "SELECT " + select +
            " FROM tbcalls WHERE controller_id = $1::integer AND ended IS NULL AND "
            "(COALESCE(released, answered, alerted, seized) IS NULL OR "
            "COALESCE(released, answered, alerted, seized) >= $2::timestamp) ORDER BY call_id",
        {id, pg::DayNumberTimestampText(since)});
    auto int32 = [&](int row, int col) -> std::optional<int32_t> {
      if (r.IsNull(row, col)) return std::nullopt;
      return std::stoi(std::string(r.Value(row, col)));
    };
    auto days = [&](int row, int col) -> std::optional<double> {
      if (r.IsNull(row, col)) return std::nullopt;
      return std::stod(std::string(r.Value(row, col)));
    };
    for (int i = 0; i < r.Rows(); ++i) {
      calls::CallRow c;
      c.callId = std::stoll(std::string(r.Value(i, 0)));
      c.controllerId = controller_id_;
      const auto protocol = calls::ProtocolFromName(r.Value(i, 1));
      const auto outcome = calls::OutcomeFromName(r.Value(i, 18));
      if (!protocol || !outcome) continue;  // not a row the correlator wrote
      c.protocol = *protocol;
      c.networkIndicator = int32(i, 2);
      c.opc = int32(i, 3);
      c.dpc = int32(i, 4);
      c.cic = int32(i, 5);
      c.channel = int32(i, 6);
      c.callReference = int32(i, 7);
      c.callingNumber = r.Text(i, 8);
      c.calledNumber = r.Text(i, 9);
      c.seized = days(i, 10);
      c.alerted = days(i, 11);
      c.answered = days(i, 12);
      c.released = days(i, 13);
      c.ended = days(i, 14);
      c.releaseCause = int32(i, 15);
      c.releaseLocation = int32(i, 16);
      if (!r.IsNull(i, 17)) c.releasedBy = calls::ReleasedByFromName(r.Value(i, 17));
      c.outcome = *outcome;
      c.messages = int32(i, 19).value_or(0);
      c.callingDirection = int32(i, 20);
      c.bChannel = int32(i, 21);
      rows.push_back(std::move(c));
    }
    // Looks at ended calls as well, unlike the query above, so that new ids can continue after the
    // highest one in use. COALESCE gives 0 when the controller has no calls.
    const pg::Result last = conn_->Query(
        "SELECT COALESCE(MAX(call_id), 0) FROM tbcalls WHERE controller_id = $1::integer", {id});
    last_call_id = std::stoll(std::string(last.Value(0, 0)));
    return StoreResult::Ok;
  } catch (const std::exception& e) {
    LogForced("DBReadOpenCalls:: FAIL: " + std::string(e.what()));
    Fail("read the open calls", e);
    rows.clear();
    // Fail has already dropped a lost connection. One still open after an uncancelled error means
    // that the server refused the query; a cancelled query counts as an outage although the
    // connection remains.
    return conn_ && !Cancelled(e) ? StoreResult::Refused : StoreResult::Unavailable;
  }
}

void PostgresStore::ClearBatch() {
  // Clear leaves the COPY header in each buffer, ready for the next batch's rows.
  for (auto& [name, t] : tables_) t.rows.Clear();
  batch_days_.clear();
  // Must be reset together with batch_days_: otherwise a next batch that starts on the same day
  // would not enter that day, and its partition would not be checked.
  last_day_ = -1;
  calls_.clear();
  pending_rows_ = 0;
}

void PostgresStore::MakePartitions() {
  for (const std::string& day : batch_days_) {
    if (made_days_.contains(day)) continue;
    // Runs before Commit's BEGIN, so the partition is committed on its own and remains even if the
    // batch fails.
    conn_->Query("SELECT tracer_make_day_partitions($1::date, 1)", {day});
    // Entered after the query has succeeded, so a day whose partition could not be made is tried
    // again by the next batch.
    made_days_.insert(day);
  }
}

StoreResult PostgresStore::Commit(const JournalMark& mark) {
  Operation operation(*this);
  // Tested after the Operation above, which may have dropped the connection over an old cancel
  // request. No reconnection is tried.
  if (!conn_) {
    ClearBatch();
    return StoreResult::Unavailable;
  }
  const uint64_t start = GetTickCountMs();
  // Taken now because ClearBatch resets the counter, while the log line and the metrics need it.
  const size_t rows = pending_rows_;
  try {
    MakePartitions();
    // Rows, calls and journal mark share this transaction, so after a crash the mark matches what
    // is stored: a frame is neither skipped nor stored twice.
    conn_->Exec("BEGIN");
    for (auto& [name, t] : tables_)
      if (t.rows.Rows() > 0) conn_->CopyIn(t.copy_sql, t.rows.Stream());
    static const std::string kUpsertCall = UpsertCallSql();
    for (const calls::CallRow& c : calls_) {
      // The parameters follow kCallColumns one by one. Absent values go as NULL, and times as text
      // for the ::timestamp casts.
      conn_->Query(kUpsertCall,
                   {std::to_string(c.callId),
                    std::to_string(c.controllerId),
                    std::string(calls::ProtocolName(c.protocol)),
                    Opt(c.networkIndicator),
                    Opt(c.opc),
                    Opt(c.dpc),
                    Opt(c.cic),
                    Opt(c.channel),
                    Opt(c.callReference),
                    c.callingNumber,
                    c.calledNumber,
                    OptTime(c.seized),
                    OptTime(c.alerted),
                    OptTime(c.answered),
                    OptTime(c.released),
                    OptTime(c.ended),
                    Opt(c.releaseCause),
                    Opt(c.releaseLocation),
                    c.releasedBy ? std::optional<std::string>(calls::ReleasedByName(*c.releasedBy))
                                 : std::nullopt,
                    std::string(calls::OutcomeName(c.outcome)),
                    std::to_string(c.messages),
                    Opt(c.callingDirection),
                    Opt(c.bChannel)});
    }
    // An empty identity commits the batch without a mark, as does a database without the position
    // table.
    if (keeps_position_ && !mark.identity.empty())
      conn_->Query(
          "INSERT INTO tbjournalpos (controller_id, instance_key, journal_id, last_frame, "
          "updated) VALUES ($1::integer, $2, $3, $4::bigint, LOCALTIMESTAMP) ON CONFLICT "
          "(controller_id, instance_key) DO UPDATE SET journal_id = EXCLUDED.journal_id, "
          "last_frame = EXCLUDED.last_frame, updated = EXCLUDED.updated",
          {std::to_string(controller_id_), mark.identity, mark.journal_id,
           std::to_string(mark.position)});
    // Started here so that the observed time is that of the COMMIT alone, without the copies
    // before it.
    const auto commit_start = std::chrono::steady_clock::now();
    conn_->Commit();
    if (config_.metrics) {
      if (rows > 0)
        config_.metrics->ObserveCommit(std::chrono::steady_clock::now() - commit_start,
                                       static_cast<uint32_t>(rows));
      // Counted after the commit has succeeded and before ClearBatch, since the numbers are read
      // from the buffers.
      for (const auto& [name, t] : tables_)
        for (size_t i = 0; i < t.rows.Rows(); ++i) config_.metrics->RowStored(t.message);
    }
    if (rows > 0 && config_.protocol >= 1)
      WriteLog(Elapsed(start) + " DBCommit:: " + std::to_string(rows) + " row(s)", true, false);
    ClearBatch();
    return StoreResult::Ok;
  } catch (const std::exception& e) {
    LogForced(Elapsed(start) + " DBCommit:: FAIL: " + e.what() + " (" + std::to_string(rows) +
              " row(s))");
    // Decides whether the connection survives, so it must come before the test of conn_ below.
    Fail("commit", e);
    made_days_.clear();  // a partition may have been dropped meanwhile: look again
    if (conn_) {
      try {
        // The connection survived, so a statement was refused or cancelled. Without the ROLLBACK
        // the server would reject every later statement of the session as part of a failed
        // transaction.
        conn_->Exec("ROLLBACK");
      } catch (const std::exception&) {
        DropConnection();
      }
    }
    ClearBatch();
    // Refusals at this stage are reported as Unavailable too: the whole batch is gone, and its
    // frames have to be taken from the journal again.
    return StoreResult::Unavailable;
  }
}

MarkResult PostgresStore::ReadMark(const std::string& identity, JournalMark& mark) {
  Operation operation(*this);
  if (!Open()) return MarkResult::Unavailable;
  if (!keeps_position_) return MarkResult::NotKept;
  try {
    // Searched by instance alone, because the mark may be read before the controller id is known.
    // If several controllers have a row, the newest wins; NULLS LAST is needed because PostgreSQL
    // sorts NULL first in descending order.
    const pg::Result r = conn_->Query(
        "SELECT journal_id, last_frame FROM tbjournalpos WHERE instance_key = $1 "
        "ORDER BY updated DESC NULLS LAST LIMIT 1",
        {identity});
    if (r.Rows() == 0) return MarkResult::None;
    mark.identity = identity;
    mark.journal_id = std::string(r.Value(0, 0));
    mark.position = std::stoull(std::string(r.Value(0, 1)));
    return MarkResult::Found;
  } catch (const std::exception& e) {
    LogForced("DBReadJournalMark:: FAIL: " + std::string(e.what()));
    Fail("read the journal position", e);
    // NotKept is the answer only when the server refused the query on a working connection. A
    // cancel or a loss is Unavailable, so the caller does not take an outage for a database
    // without positions.
    return conn_ && !Cancelled(e) ? MarkResult::NotKept : MarkResult::Unavailable;
  }
}

}  // namespace tracer

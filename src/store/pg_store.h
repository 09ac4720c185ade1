// The message store on PostgreSQL (libpq): the same operations as FirebirdStore behind the
// MessageStore seam. A batch is kept in memory as binary COPY rows per message table and the
// call rows; Commit writes them all with the journal mark in one transaction: COPY ... FROM
// STDIN per table, INSERT ... ON CONFLICT for the calls and the position. A row whose values do
// not fit its columns is refused when it is added, so a COPY never fails for one bad row.
// Before the transaction, the day partitions of the batch's days are made when this store has
// not seen them yet (tracer_make_day_partitions, in a transaction of its own).
//
// The log lines and metrics are those of FirebirdStore: DBOpen / DBCommit / DBStoreMessage lines
// (the URI's password hidden), connection state, commits, rows stored and refused. None of the
// operations throws; failures are also kept as LastError() text.
//
// The call watchdog (another thread) sees when the running operation began and cancels it: a
// cancel request to the server, or (abort) the connection's socket shut down, so that a call a
// stopped server never answers returns at once as a lost connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/column_cache.h"
#include "store/firebird_store.h"
#include "store/message_store.h"
#include "store/pg_client.h"
#include "store/pg_copy.h"

namespace tracer {

class PostgresStore final : public MessageStore {
 public:
  // config.db_file is the URI (postgresql://USER@HOST:PORT/DB, sslmode and the other libpq
  // parameters in it honoured); config.db_pass, when not empty, the password (else libpq's
  // PGPASSWORD / PGPASSFILE); config.db_lang the client encoding; config.db_timeout_s the
  // connect timeout.
  explicit PostgresStore(StoreConfig config);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  void Init() override;
  void Done() override;
  bool Available() override;
  ConnectionCheck ReconnectIfNeeded() override;
  int GetControllerID(std::string_view mac, std::string_view server_address) override;
  int Connect(int32_t controller_id, int32_t recovery_mode) override;
  int Disconnect(int32_t controller_id) override;
  StoreResult LoadTableFields() override;
  bool IsActive(std::string_view table) override;
  StoreResult Add(const RecordView& record) override;
  StoreResult Commit(const JournalMark& mark) override;
  MarkResult ReadMark(const std::string& identity, JournalMark& mark) override;
  bool KeepsPosition() override { return keeps_position_; }
  bool KeepsCalls() override { return keeps_calls_; }
  StoreResult AddCall(const calls::CallRow& row, bool created) override;
  // The open calls of the controller this store connected (Connect), and its largest CALL_ID:
  // call identifiers count per controller here.
  StoreResult ReadOpenCalls(double since, std::vector<calls::CallRow>& rows,
                            int64_t& last_call_id) override;
  uint64_t CallStartedMs() override { return call_started_.load(); }
  void CancelCall(bool abort) override;

  size_t PendingRows() const { return pending_rows_; }
  const std::string& LastError() const { return last_error_; }

 private:
  struct Column {
    std::string name;  // lower case, as in the database
    enum Type { SmallInt, Integer, BigInt, Timestamp, VarChar, Bytes, Other } type = Other;
    int length = 0;  // VarChar
    bool not_null = false;
  };
  struct Table {
    std::string message;  // the Table value of its records (upper case), as the metrics name it
    std::vector<Column> columns;
    std::unordered_map<std::string, int> column_of;  // lower-case name -> index
    std::string copy_sql;
    pg::CopyBuffer rows;
    // A record field's column by its field id (kUnseen, kNoColumn or the index), for the name
    // table whose serial is names_serial: the column name is made and looked up once per field.
    static constexpr int32_t kUnseen = -1;
    static constexpr int32_t kNoColumn = -2;
    uint64_t names_serial = 0;
    std::vector<int32_t> column_by_id;
  };
  // One value of the row being added, converted for its column.
  struct Value {
    enum Kind { Null, Integer, Timestamp, Bytes, Text } kind = Null;
    int64_t number = 0;
    std::string_view text;
  };

  // Marks one public operation for the call watchdog (the tick it began, 0 after it).
  class Operation {
   public:
    explicit Operation(PostgresStore& store);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

   private:
    PostgresStore& store_;
  };

  bool Open();
  // Keeps `what: error` as LastError(); a lost connection (or a failure that is no server's
  // answer) is dropped, logged and counted as the database going down.
  void Fail(const std::string& what, const std::exception& e);
  void DropConnection() noexcept;
  // The connection the watchdog cancels (after it was opened or before it is dropped).
  void SetCancelTarget() noexcept;
  // Before a call: a cancel request sent for an earlier call is taken by the server first.
  void SettleCancelRequest() noexcept;
  // One controller function: its integer result, or -1 (FAIL line, SQL and argument lines).
  int CallFunction(const char* name, const std::string& sql,
                   const std::vector<std::optional<std::string>>& args,
                   const std::string& shown_args, const std::string& failure_line);
  // A refused row: the FAIL line with the record, counted as rejected.
  StoreResult Refuse(const RecordView& record, const std::string& message, uint64_t start);
  // Converts a line's value for its column; false (with the reason in `why`) when it cannot go.
  // The column index of a line in `t` (Table::kNoColumn when none).
  int32_t ColumnOf(Table& t, const RecordLine& line, const FieldNameTable* names);
  bool Convert(const RecordLine& line, const Column& column, Value& value, std::string& why);
  void ClearBatch();
  void MakePartitions();  // the days of the batch not made yet; throws pg::Error

  StoreConfig config_;
  std::optional<pg::Connection> conn_;
  bool initialized_ = false;  // between Init and Done (their log lines)
  bool reopened_ = false;
  bool keeps_position_ = false;
  bool keeps_calls_ = false;
  int32_t controller_id_ = 0;
  std::unordered_map<std::string, Table> tables_;  // by lower-case table name
  static constexpr size_t kMaxMessageNames =
      1024;  // Table values that are no table: not kept forever
  // The table of a record's Table value as the records spell it (null: no such table).
  std::unordered_map<std::string, Table*, store_detail::StringHash, std::equal_to<>>
      table_of_message_;
  std::set<std::string> batch_days_;  // YYYY-MM-DD of the open batch's rows
  int64_t last_day_ = -1;             // the day number last added to batch_days_
  std::set<std::string> made_days_;   // partitions made (or found) by this store
  std::vector<calls::CallRow> calls_;
  size_t pending_rows_ = 0;
  std::vector<Value> row_;                    // reused per row
  std::vector<std::vector<uint8_t>> octets_;  // reused per row (Bytes values)
  std::string last_error_;

  std::atomic<uint64_t> call_started_{0};
  int operation_depth_ = 0;  // the worker's thread only
  std::mutex cancel_lock_;
  std::shared_ptr<PGcancel> cancel_;  // guarded by cancel_lock_
  int socket_ = -1;                   // guarded by cancel_lock_
  // The last cancel request sent for conn_, ready once the server took it (guarded by
  // cancel_lock_); waited for before the connection's next call.
  std::shared_future<void> cancel_request_;
};

}  // namespace tracer

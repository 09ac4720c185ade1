// The message store on Firebird: one object that owns the worker's connection, the controller
// procedures, the column plans of the active message tables, the prepared inserts and the
// insertion of message records. Its settings come in once, as a StoreConfig.
//
// Each public operation holds the store's recursive database lock for its whole run; none of
// them throws: results are 0 / -1, the named results or the documented values, and failures are
// written to the service log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/metrics.h"
#include "store/message_store.h"
#include "store/record_view.h"

namespace tracer {

namespace store_detail {
struct StoreState;
}

// What the store needs to know, read once by whoever makes the store.
struct StoreConfig {
  std::string db_file;  // a path (embedded engine) or host[/port]:path (a server)
  std::string db_user = "SYSDBA";
  std::string db_pass;
  std::string db_lang = "WIN1251";
  int32_t db_time_ms = 0;       // idle time after which the connection is closed; 0: never
  int32_t protocol = 0;         // log level: 1 and more write the store's operation lines
  std::string active_messages;  // the message tables to store: "IAM,ACM," (a ',' after each)
  int32_t db_timeout_s = 30;    // how long to wait for a server to answer the attach
  int32_t db_cache_pages = 0;   // page buffers of the connection; 0: the engine's default
  // Where the rows stored and refused, the commits and the connection state are counted; none:
  // not counted (tools). Must outlive the store.
  metrics::Registry* metrics = nullptr;
  // Calls are kept (Calls=1): a database without the call table is told in the log.
  bool calls = false;
};

struct CommitResult {
  StoreResult status = StoreResult::Ok;  // Ok or Unavailable (also before Init)
  size_t rows = 0;                       // the rows committed (Ok)
};

class FirebirdStore final : public MessageStore {
 public:
  explicit FirebirdStore(StoreConfig config);
  ~FirebirdStore() override;
  FirebirdStore(const FirebirdStore&) = delete;
  FirebirdStore& operator=(const FirebirdStore&) = delete;

  const StoreConfig& Config() const { return config_; }

  // Lifecycle: Init before any other operation, Done after the last (the destructor calls it).
  void Init() override;
  void Done() override;

  // Opens the connection when needed: Reopened when it was opened since the last call,
  // Unreachable when it cannot be opened.
  ConnectionCheck ReconnectIfNeeded() override;
  // True when the database can be reached now (opens the connection when needed).
  bool Available() override;
  // Closes the connection (committing the open batch); the caller holds the lock.
  int Close();

  // Controller procedures.
  int GetControllerID(std::string_view mac, std::string_view server_address) override;
  int Connect(int32_t controller_id, int32_t recovery_mode) override;
  int Disconnect(int32_t controller_id) override;

  // Message tables: whether the record's table is in the active list.
  bool IsActive(std::string_view table) override;
  // Loads the column types of the active message tables: Ok, or Refused when it failed.
  StoreResult LoadTableFields() override;
  // The column type of a record line's field, or -1 (logged at Protocol >= 1).
  int GetFieldDataType(std::string_view table, std::string_view name);
  // The column-type cache, "<TABLE>:<COLUMN>=<type code>|<type name>" lines in load order.
  std::vector<std::string> ColumnTypeCacheLines();

  // Stores one record as a row committed on its own: Ok or Refused.
  StoreResult Store(const RecordView& record);

  // Group commit: Add inserts the record into the open batch (the same FAIL/SQL/PAR lines as
  // Store when the database rejects it, result Refused; the batch's other rows stay),
  // CommitMessages commits the batch and gives its number of rows. Both give Unavailable when the
  // database cannot be reached or the connection failed: the batch is lost then (never partly
  // committed), and the caller must add its rows again. Every operation with a transaction of its
  // own, and Close, commit the open batch first.
  StoreResult Add(const RecordView& record) override;
  size_t PendingMessages();
  CommitResult CommitMessages(const JournalMark* mark = nullptr);
  StoreResult Commit(const JournalMark& mark) override { return CommitMessages(&mark).status; }

  MarkResult ReadMark(const std::string& identity, JournalMark& mark) override;
  // False while the attached database lacks the journal position table (commits go on without
  // the position); looked up at every attachment and, while missing, again every few seconds.
  bool KeepsPosition() override;
  bool KeepsCalls() override;
  StoreResult AddCall(const calls::CallRow& row, bool created) override;
  StoreResult ReadOpenCalls(double since, std::vector<calls::CallRow>& rows,
                            int64_t& last_call_id) override;

  // A batch over several connections (store/two_phase.cpp): a lane is a FirebirdStore of its own
  // on the same database; a prepared batch is described in RDB$TRANSACTIONS by the identity,
  // journal and last frame of its batch.
  std::unique_ptr<MessageStore> MakeLane() override;
  StoreResult PrepareBatch(const JournalMark& batch, const NotePreparedPart& note) override;
  StoreResult CommitPrepared() override;
  void RollbackBatch() override;
  void LeavePrepared() override;
  StoreResult SettleInDoubt(const std::string& identity, const std::vector<PreparedPart>& noted,
                            std::vector<PreparedPart>& ended) override;

  // The call watchdog (any thread). CallStartedMs: the tick at which the operation in progress
  // began, 0 when none. CancelCall cancels it (abort: also closes the client's side of a server
  // connection that does not answer): the call fails as with a lost connection (the open batch
  // is lost, Unavailable), so the caller reads its frames again.
  uint64_t CallStartedMs() override;
  void CancelCall(bool abort) override;

  // Typed binding is on by default; off binds every value as text (for comparisons).
  void SetTypedBinding(bool on);

  // The store's inner state, null before Init and after Done (for the store's units and tests).
  store_detail::StoreState* State() { return state_.get(); }

 private:
  StoreConfig config_;
  std::unique_ptr<store_detail::StoreState> state_;
};

// The Table value of a record.
std::string GetMessageTable(const RecordView& record);

}  // namespace tracer

// Internal state of one FirebirdStore, shared by the store's units: its settings, the connection
// objects, the database lock, the column plans, the idle timer, and the logging conventions of
// the store (elapsed-time prefix, continuation lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/column_cache.h"
#include "store/column_plan.h"
#include "store/fb_client.h"
#include "store/firebird_store.h"
#include "store/idle_timer.h"
#include "store/insert_cache.h"
#include "store/insert_plan.h"

namespace tracer::store_detail {

struct StoreState {
  explicit StoreState(const StoreConfig& settings);

  const StoreConfig config;

  std::recursive_mutex lock;  // the database lock
  int lock_depth = 0;         // nesting of OperationLock, guarded by lock

  fb::Attachment attachment;
  fb::Transaction transaction;
  std::string sql;  // statement text last set
  bool reconnected = false;
  bool typed_binding = true;  // integer columns take integers, not text the engine converts
  size_t batch_rows = 0;      // rows added to the open transaction since its last commit
  uint64_t batch_start = 0;   // tick of the batch's first row
  std::vector<std::string> batch_tables;  // the Table of each row of the open batch (metrics)
  bool batch_lost = false;  // rows of a batch went with a dropped connection: say so once
  bool prepared = false;    // the open transaction is prepared (first phase of a two-phase commit)
  // The journal position table of the attached database: looked up at every attachment, and
  // while it is missing looked for again at a commit every few seconds. The log tells each change.
  bool position_table_missing = false;
  bool position_missing_told = false;  // the log's last word was that it is missing
  uint64_t position_checked = 0;       // tick of the last look while it is missing
  // The call table and the CALL_ID columns are there (looked up at every attachment); the log
  // says once when calls are off for want of them.
  bool calls_kept = false;
  bool calls_off_told = false;
  // The prepared statements that write a call row, for this attachment: [0] INSERT (a call new
  // since the last commit), [1] UPDATE by CALL_ID.
  fb::Statement call_write[2];
  fb::MessageBuffer call_input[2];
  // The database file an embedded attachment was opened on (device and inode), checked at most
  // once a second so that a file deleted or replaced under the service is noticed.
  bool file_known = false;
  uint64_t file_device = 0, file_inode = 0;
  uint64_t file_checked = 0;  // tick of the last check
  InsertCache inserts;        // prepared inserts of this attachment
  ColumnCache columns;        // the column types of the active tables, as loaded
  ColumnPlans plans;          // made from `columns`, per table
  InsertPlan plan;            // reused by every store
  std::vector<fb::ParamType> param_types;
  std::vector<unsigned> param_sizes;
  std::vector<uint8_t> octets;  // a Bytes value made octets again, for its blob

  // The call watchdog: when the outermost operation began (tick, 0 when none).
  std::atomic<uint64_t> call_started{0};
  // A second reference to the attachment for cancelling from another thread.
  std::mutex cancel_lock;
  fb::Ref<Firebird::IAttachment> cancel_target;  // guarded by cancel_lock

  IdleTimer idle;  // last member: its thread stops first
};

// Holds the database lock for one public operation; the end of the outermost one counts as
// activity for the idle timeout.
class OperationLock {
 public:
  explicit OperationLock(StoreState& state);
  ~OperationLock();
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

 private:
  StoreState& state_;
};

// "<%8d>" with the milliseconds since start.
std::string Elapsed(uint64_t start);
inline constexpr std::string_view kContinuation = "<        >";

void LogLine(const StoreState& state, const std::string& text);  // when Protocol >= 1, one line
void LogForced(const std::string& text);                         // always, one line
void LogContinuation(const std::string& text);  // always, each line of the text on its own

// The journal position table is there (true) or missing (false), as a look at the database found
// (`where` names the look in the log line of a change).
void NotePositionTable(StoreState& state, bool present, std::string_view where);
// Whether calls can be kept in the attached database (`objects` as looked up at DBOpen).
struct DatabaseObjects;
void NoteCallObjects(StoreState& state, const DatabaseObjects& objects);

// Connection helpers used inside operations (lock held).
int OpenLocked(StoreState& state);
int CloseLocked(StoreState& state);
// The liveness check; drops a dead attachment. While a batch is open the attachment counts as
// alive without asking (a dead one shows at the next statement or the commit).
bool ConnectionUsable(StoreState& state);
void DropConnection(StoreState& state) noexcept;
// Points the cancel target at the attachment (after it was opened or dropped).
void UpdateCancelTarget(StoreState& state) noexcept;
// Commits the open batch (logged), then starts the operation's transaction.
void BeginTransaction(StoreState& state);
// Starts the batch's transaction unless it is open already.
void BeginBatch(StoreState& state);
// Commits the open transaction with its batch (a prepared one too: its second phase). Returns the
// rows committed, or -1 when the commit failed (logged, forced, with the number of rows that are
// not stored; a prepared transaction is left in limbo for the next start to settle).
int CommitBatch(StoreState& state);
void RollbackQuietly(StoreState& state) noexcept;
// Counts the rows of a committed batch in the metrics as stored, per table; a batch that was
// lost is only forgotten (its frames wait in the journal and come again).
void CountBatch(StoreState& state, bool committed) noexcept;
// A prepared transaction whose outcome is not known here: let go of it (it stays in limbo for
// whoever settles it) and drop the connection.
void LeavePreparedLocked(StoreState& state) noexcept;
// The connection failed in a way that lost the open batch: drop it and remember the loss.
void LoseConnection(StoreState& state, const std::string& why) noexcept;

}  // namespace tracer::store_detail

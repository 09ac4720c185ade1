// The worker's view of the message store: the operations the worker needs, behind a small
// interface so that queue order, pause and drain can be tested without a database. FirebirdStore
// (store/firebird_store.h) implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_row.h"
#include "store/record_view.h"

namespace tracer {

// The result of an operation that stores rows or loads the column types.
// What opening the connection when needed found: it was usable, it was opened anew since the
// last time asked (the controller must be registered again), or the database cannot be reached.
enum class ConnectionCheck {
  Usable,
  Reopened,
  Unreachable,
};

enum class StoreResult {
  Ok,           // done: the row is committed (in a batch: added to the open batch)
  Refused,      // the database refused it, or there is no connection for an operation of its own
  Unavailable,  // batch only: the database cannot be reached or the connection failed under it
};

// How far into the frame journal the committed rows go, kept in the database in the same
// transaction as the rows (table TBJOURNALPOS, one row per instance identity).
struct JournalMark {
  std::string identity;    // the instance: host, instance number, capture server
  std::string journal_id;  // the journal the position counts in
  uint64_t position = 0;   // the last frame whose rows are committed
};

// A side lane's part of a batch as the lane notes it, durably and before it prepares it: the
// engine keeps a prepared transaction's description in a page that a crash can lose, so the
// settlement after a crash goes by these notes.
struct PreparedPart {
  int64_t transaction = 0;  // its number in the database
  std::string database;     // the database's creation stamp: the number means nothing elsewhere
  std::string journal_id;   // the batch: its journal and last frame
  uint64_t position = 0;
};
// Keeps the note durably before the part is prepared; false when it cannot.
using NotePreparedPart = std::function<bool(const PreparedPart&)>;

// The result of reading a journal mark.
enum class MarkResult {
  Found,
  None,         // no mark for the identity
  NotKept,      // the table is missing or unreadable (logged once): no position in this database
  Unavailable,  // the database cannot be reached
};

class MessageStore {
 public:
  virtual ~MessageStore() = default;

  virtual void Init() = 0;       // before any other call
  virtual void Done() = 0;       // after the last call: commits, closes
  virtual bool Available() = 0;  // the database can be reached now
  virtual ConnectionCheck ReconnectIfNeeded() = 0;
  virtual int GetControllerID(std::string_view mac, std::string_view server_address) = 0;
  virtual int Connect(int32_t controller_id, int32_t recovery_mode) = 0;
  virtual int Disconnect(int32_t controller_id) = 0;
  virtual StoreResult LoadTableFields() = 0;
  virtual bool IsActive(std::string_view table) = 0;  // a record of this Table is stored
  // One row into the open batch: Ok, Refused by the database, or Unavailable when the database
  // went away (the open batch is lost).
  virtual StoreResult Add(const RecordView& record) = 0;
  // Commits the batch with the journal mark: Ok, or Unavailable (the batch is lost).
  virtual StoreResult Commit(const JournalMark& mark) = 0;
  // Found, None, NotKept (the position cannot be kept in this database) or Unavailable.
  virtual MarkResult ReadMark(const std::string& identity, JournalMark& mark) = 0;
  // False while the database lacks the place for the journal position (commits go on without).
  virtual bool KeepsPosition() { return true; }
  // Calls: whether the attached database has the call table and a CALL_ID column in every
  // message table (looked up at every attachment; without them the worker keeps no calls).
  virtual bool KeepsCalls() { return false; }
  // One call row in the open batch: inserted when `created` (the call is new since the last
  // commit), else updated or inserted by CALL_ID. Ok, Refused or Unavailable as Add.
  virtual StoreResult AddCall(const calls::CallRow& /*row*/, bool /*created*/) {
    return StoreResult::Ok;
  }
  // The calls to go on with at start or after a lost batch: rows not ended whose last time is
  // at or after `since` (a day number; a row without any time is taken too), and the largest
  // CALL_ID of the table (0 when empty). Ok, Refused (no call table) or Unavailable.
  virtual StoreResult ReadOpenCalls(double /*since*/, std::vector<calls::CallRow>& rows,
                                    int64_t& last_call_id) {
    rows.clear();
    last_call_id = 0;
    return StoreResult::Refused;
  }
  // One batch over several connections. MakeLane gives a store of its own for part of a batch's
  // rows (another connection to the same database with the same settings; it stores message
  // rows only), or none when this store cannot take part.
  virtual std::unique_ptr<MessageStore> MakeLane() { return nullptr; }
  // Two-phase commit of a lane's part of the open batch: PrepareBatch makes it durable but not
  // yet committed, described by `batch` (the identity, journal and last frame of the batch) so
  // that a crash before the second phase can be settled by the journal mark that the first
  // connection commits with the batch. `note` keeps the part first (a false answer: the part is
  // rolled back, Unavailable). Ok also when nothing is open (nothing noted). After Ok exactly
  // one of CommitPrepared, RollbackBatch or LeavePrepared (the outcome is not known here: the
  // part stays in limbo for SettleInDoubt and the connection is dropped). Unavailable: the part
  // is lost.
  virtual StoreResult PrepareBatch(const JournalMark& /*batch*/, const NotePreparedPart& /*note*/) {
    return StoreResult::Refused;
  }
  virtual StoreResult CommitPrepared() { return StoreResult::Refused; }
  virtual void RollbackBatch() {}
  virtual void LeavePrepared() {}
  // Batches of `identity` that a crash left prepared, as the side lanes noted them (`noted`) and
  // as the database describes them: committed when the database's journal mark covers them (the
  // batch's own mark was committed), else rolled back. `ended` gets the noted transactions that
  // are in limbo no longer (settled now or before). Ok or Unavailable.
  virtual StoreResult SettleInDoubt(const std::string& /*identity*/,
                                    const std::vector<PreparedPart>& /*noted*/,
                                    std::vector<PreparedPart>& /*ended*/) {
    return StoreResult::Ok;
  }
  // The call watchdog, from another thread: the tick at which the call in progress began (0 when
  // none), and its cancellation (abort: also cut a server connection that does not answer).
  virtual uint64_t CallStartedMs() { return 0; }
  virtual void CancelCall(bool /*abort*/) {}
};

}  // namespace tracer

// The store's connection: creation and release of the store's state, opening with the liveness
// check, closing, the reconnected flag, the idle timeout and the store's log conventions.
#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "common/string_list.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/tick.h"
#include "store/database_objects.h"
#include "store/firebird_store.h"
#include "store/store_state.h"

namespace tracer {

namespace store_detail {

namespace {

// Closes the connection when the idle timeout has passed and no operation holds the lock.
bool CloseIfIdle(StoreState& state) {
  // Only tries the lock, so the idle check never waits behind a running operation. False means the
  // lock was busy; true means the check was made, even if nothing was closed.
  std::unique_lock lock(state.lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // A batch with rows is never closed from here: its rows must be committed with the journal
  // position of their frames, which only the worker writes.
  if (state.idle.Due() && state.batch_rows == 0 && !state.prepared) {
    // Locks the same mutex a second time on this thread, so state.lock has to be recursive.
    OperationLock operation(state);
    CloseLocked(state);
    state.idle.Disarm();
  }
  return true;
}

}  // namespace

// The idle callback captures this, so the state must stay at one address for as long as the idle
// timer can call it.
StoreState::StoreState(const StoreConfig& settings)
    : config(settings), idle([this] { return CloseIfIdle(*this); }) {}

// Operations nest, for example when a locked function calls another one that locks. Only the
// outermost lock stamps call_started, so the time covers the whole operation.
OperationLock::OperationLock(StoreState& state) : state_(state) {
  state_.lock.lock();
  if (++state_.lock_depth == 1) state_.call_started.store(GetTickCountMs());
}

OperationLock::~OperationLock() {
  // The idle time restarts and the call stamp is cleared while the lock is still held; after the
  // unlock, the zero could overwrite the stamp of the next operation.
  if (--state_.lock_depth == 0) {
    state_.idle.Touch();
    state_.call_started.store(0);
  }
  state_.lock.unlock();
}

// Publishes the current attachment for CancelCall, which reads it without the operation lock. It
// has to be called after each change of the attachment, or CancelCall would act on the old one.
void UpdateCancelTarget(StoreState& state) noexcept {
  fb::Ref<Firebird::IAttachment> target = state.attachment.Share();
  {
    std::lock_guard guard(state.cancel_lock);
    target.swap(state.cancel_target);
  }
  // The old reference is released here, outside the lock.
}

// The number is padded to eight places so that log lines align: 125 ms gives "<     125>".
std::string Elapsed(uint64_t start) {
  const int64_t elapsed = static_cast<int64_t>(GetTickCountMs() - start);
  char text[32];
  std::snprintf(text, sizeof text, "<%8" PRId64 ">", elapsed);
  return text;
}

void LogLine(const StoreState& state, const std::string& text) {
  if (state.config.protocol >= 1) WriteLog(text, true, false);
}
void LogForced(const std::string& text) {
  WriteLog(text, true, true);
}
void LogContinuation(const std::string& text) {
  WriteLog(text, false, true);
}

// Releases everything that depends on the attachment before the attachment itself. batch_lost is
// set before batch_rows is zeroed, because the count is the only sign that rows were waiting.
void DropConnection(StoreState& state) noexcept {
  CountBatch(state, false);
  if (state.batch_rows > 0) state.batch_lost = true;
  state.file_known = false;
  state.batch_rows = 0;
  state.prepared = false;
  state.inserts.Clear();
  state.call_write[0].Free();
  state.call_write[1].Free();
  state.transaction = fb::Transaction();
  state.attachment.Drop();
  UpdateCancelTarget(state);
  state.idle.Disarm();
}

void LeavePreparedLocked(StoreState& state) noexcept {
  state.transaction.Forget();
  // Zeroing the count before DropConnection also keeps that function from setting batch_lost.
  state.batch_rows = 0;  // neither stored nor lost yet: the next start settles them
  CountBatch(state, false);
  DropConnection(state);
}

void LoseConnection(StoreState& state, const std::string& why) noexcept {
  // Building or writing the log text may throw, and an exception leaving this noexcept function
  // would end the process.
  try {
    LogLine(state, "DBOpen:: connection lost: " + why);
  } catch (...) {
  }
  // Abandons the transaction first, then lets DropConnection set batch_lost if rows were pending.
  // Callers that report the failure themselves clear the flag afterwards.
  state.transaction.Abandon();
  DropConnection(state);
}

namespace {

// A plain path is a file this process opens itself; host:path goes to a server.
bool LocalDatabaseFile(const std::string& file) {
  return !file.empty() && file.find(':') == std::string::npos;
}

// The device and inode pair identifies the file itself, so a different file under the same path is
// noticed.
bool SameFile(const StoreState& state, const struct stat& st) {
  return static_cast<uint64_t>(st.st_dev) == state.file_device &&
         static_cast<uint64_t>(st.st_ino) == state.file_inode;
}

void RememberFile(StoreState& state) {
  struct stat st {};
  const std::string& file = state.config.db_file;
  // For a server database or a failed stat, file_known is false and the zeroed device and inode
  // stored below are not compared.
  state.file_known = LocalDatabaseFile(file) && ::stat(file.c_str(), &st) == 0;
  state.file_device = static_cast<uint64_t>(st.st_dev);
  state.file_inode = static_cast<uint64_t>(st.st_ino);
  state.file_checked = GetTickCountMs();
}

// The embedded engine keeps writing into a file that was deleted or replaced under it: rows
// would vanish with it. Checked at most once a second.
bool FileStillThere(StoreState& state) {
  if (!state.file_known) return true;
  const uint64_t now = GetTickCountMs();
  // With the last check 400 ms ago the answer is true without a stat, so a deletion can go
  // unnoticed for up to a second.
  if (now - state.file_checked < 1000) return true;
  state.file_checked = now;
  struct stat st {};
  const std::string& file = state.config.db_file;
  if (::stat(file.c_str(), &st) == 0 && SameFile(state, st)) return true;
  LogForced("DBOpen:: the database file " + file + " was deleted or replaced; attaching again");
  return false;
}

}  // namespace

// Checks from cheap to costly: attached at all, file unchanged, open batch, then a ping. When it
// returns false after finding a problem, the connection has already been dropped, so the caller
// can simply open a new one.
bool ConnectionUsable(StoreState& state) {
  if (!state.attachment.Attached()) return false;
  if (!FileStillThere(state)) {
    state.transaction.Abandon();
    DropConnection(state);
    return false;
  }
  // An open batch with rows skips the ping, which saves a round trip for each row; a dead
  // connection then shows up at the next statement.
  if (state.batch_rows > 0 && state.transaction.Active()) return true;
  if (state.attachment.Ping()) return true;
  DropConnection(state);
  if (state.config.metrics) state.config.metrics->DatabaseDown("connection lost");
  return false;
}

// Starts a transaction of its own, so an open batch is committed first. BeginBatch instead joins
// the open one.
void BeginTransaction(StoreState& state) {
  if (state.transaction.Active() && CommitBatch(state) < 0)
    throw fb::Error("the open batch could not be committed");
  state.transaction.Start(state.attachment, fb::ReadCommittedNoWaitTpb());
}

void BeginBatch(StoreState& state) {
  if (state.transaction.Active()) return;
  state.transaction.Start(state.attachment, fb::ReadCommittedNoWaitTpb());
  state.batch_rows = 0;
  state.batch_tables.clear();
  // Set only when a batch really starts, so later rows that join it do not move its start time.
  state.batch_start = GetTickCountMs();
}

int CommitBatch(StoreState& state) {
  // The count is saved and then zeroed at once, so the failure paths below work with rows and must
  // set batch_lost themselves.
  const size_t rows = state.batch_rows;
  state.batch_rows = 0;
  if (!state.transaction.Active()) {
    CountBatch(state, false);  // nothing left to commit them with
    return 0;
  }
  const uint64_t start = GetTickCountMs();
  try {
    const auto commit_start = std::chrono::steady_clock::now();
    state.transaction.Commit();
    if (rows > 0 && state.config.metrics)
      state.config.metrics->ObserveCommit(std::chrono::steady_clock::now() - commit_start,
                                          static_cast<uint32_t>(rows));
    state.prepared = false;
    // Counted only after Commit has returned, so the stored-row metrics never include rows of a
    // failed commit.
    CountBatch(state, true);
    if (rows > 0)
      LogLine(state, Elapsed(start) + " DBCommit:: " + std::to_string(rows) + " row(s)");
    return static_cast<int>(rows);
  } catch (const std::exception& e) {
    if (state.prepared) {
      // Decided but not done: rolling it back now could undo a batch whose mark is committed.
      // It stays in limbo, and the next start commits it.
      LogForced(Elapsed(start) + " DBCommit:: FAIL: " + e.what() + " (" + std::to_string(rows) +
                " prepared row(s) wait to be settled)");
      LeavePreparedLocked(state);
      return -1;
    }
    CountBatch(state, false);
    // The rows are not stored; whoever added them hears of it at its next batch operation.
    LogForced(Elapsed(start) + " DBCommit:: FAIL: " + e.what() + " (" + std::to_string(rows) +
              " row(s))");
    if (rows > 0) state.batch_lost = true;
    // The connection is kept here; only the transaction is given up. Whether the connection still
    // works is found out by the next ConnectionUsable.
    state.transaction.Abandon();
    return -1;
  }
}

// Leaves batch_lost alone, so rows dropped here are not reported by a later CommitMessages.
void RollbackQuietly(StoreState& state) noexcept {
  state.transaction.Abandon();
  CountBatch(state, false);
  state.batch_rows = 0;
}

void CountBatch(StoreState& state, bool committed) noexcept {
  // RowStored is called once for each entry of batch_tables. The list is cleared in either case,
  // so no entry is counted twice.
  if (committed && state.config.metrics)
    for (const std::string& table : state.batch_tables) state.config.metrics->RowStored(table);
  state.batch_tables.clear();
}

void NotePositionTable(StoreState& state, bool present, std::string_view where) {
  state.position_table_missing = !present;
  state.position_checked = GetTickCountMs();
  // Logs only changes. With told false, a missing table is logged and sets told; a second miss
  // differs from told and returns here; once the table is there, both are true and the good news
  // is logged.
  if (present != state.position_missing_told) return;  // the log says so already
  state.position_missing_told = !present;
  if (present)
    LogForced(std::string(where) +
              ":: the journal position table TBJOURNALPOS is there now: the position is kept "
              "with every commit");
  else
    LogForced(std::string(where) + ":: the journal position table TBJOURNALPOS is missing in " +
              state.config.db_file +
              "; run db/journal.sql on the database: until then the position is kept only in "
              "the journal folder, and a frame may be stored twice after a crash");
}

}  // namespace store_detail

using namespace store_detail;

namespace {

// A database file that is still being made (or is no message database) is not used: the
// controller objects must be there. The journal position table is looked up at the same time.
void CheckDatabaseObjects(StoreState& state) {
  const DatabaseObjects objects = LookUpDatabaseObjects(state.attachment);
  // The exception is caught in OpenLocked, which detaches again, so a database without its objects
  // counts as not connected.
  if (!objects.missing.empty()) {
    std::string names;
    for (const std::string& name : objects.missing) names += (names.empty() ? "" : ", ") + name;
    throw fb::Error(state.config.db_file + " is not complete yet (" + names + " missing)");
  }
  NotePositionTable(state, objects.position_table, "DBOpen");
  NoteCallObjects(state, objects);
}

}  // namespace

FirebirdStore::FirebirdStore(StoreConfig config) : config_(std::move(config)) {}

FirebirdStore::~FirebirdStore() {
  Done();
}

void FirebirdStore::Init() {
  // A second call without Done in between does nothing.
  if (state_) return;
  state_ = std::make_unique<StoreState>(config_);
  LogLine(*state_, "CreateDBControls:: OK");
}

void FirebirdStore::Done() {
  if (!state_) return;
  // The idle check is stopped first because its callback uses the state that is closed and freed
  // below.
  state_->idle.Stop();
  {
    // The inner scope releases the lock before state_.reset(), since the lock's destructor still
    // writes to the state.
    OperationLock operation(*state_);
    CloseLocked(*state_);
  }
  state_.reset();
  // Reads config_ rather than the state, which no longer exists at this point.
  if (config_.protocol >= 1) WriteLog("DestroyDBControls:: OK", true, false);
}

// The caller must hold the operation lock. Returns 0 when a usable connection exists or was made,
// and -1 after any failure, with no exception for a failed connect.
int store_detail::OpenLocked(StoreState& st) {
  StoreState* state = &st;
  const StoreConfig& config = st.config;
  const uint64_t start = GetTickCountMs();
  if (ConnectionUsable(*state)) return 0;
  try {
    if (config.db_time_ms < 0)
      throw fb::Error("invalid idle timeout DBTime=" + std::to_string(config.db_time_ms));
    if (config.db_file.empty()) throw fb::Error("database name is empty");
    LogLine(st, Elapsed(start) + " DBOpen:: Connecting to " + config.db_file);
    state->attachment = fb::Attachment::Open(
        config.db_file, fb::ConnectParams{config.db_user, config.db_pass, config.db_lang,
                                          config.db_timeout_s, config.db_cache_pages});
    // Published before the object check, so CancelCall can already reach the queries that check
    // runs.
    UpdateCancelTarget(*state);
    CheckDatabaseObjects(*state);
    RememberFile(*state);
    state->idle.Arm(config.db_time_ms);
    LogLine(st, Elapsed(start) + " DBOpen:: Successfully connected to database");
    // Set by every successful open, the first one included, and kept until ReconnectIfNeeded reads
    // it.
    state->reconnected = true;
    if (config.metrics) config.metrics->DatabaseConnected();
    return 0;
  } catch (const std::exception& e) {
    // The attach may have worked and a later step failed, such as the object check. Left attached,
    // the next ConnectionUsable could accept the incomplete database.
    if (state->attachment.Attached()) {
      // A failing detach is ignored so that the log and the metrics get the first error, the one
      // that explains the failure.
      try {
        state->attachment.Detach();
      } catch (const std::exception&) {
      }
    }
    UpdateCancelTarget(*state);
    LogForced(Elapsed(start) + " DBOpen:: Cannot connect to database: " + e.what());
    if (config.metrics) config.metrics->DatabaseDown(e.what());
    return -1;
  }
}

int FirebirdStore::Close() {
  return state_ ? CloseLocked(*state_) : 0;
}

int store_detail::CloseLocked(StoreState& st) {
  StoreState* state = &st;
  const uint64_t start = GetTickCountMs();
  // Nothing is left to do when this is false, because ConnectionUsable has already dropped a
  // broken connection.
  if (!ConnectionUsable(*state)) return 0;
  CommitBatch(*state);
  // The transaction and the prepared statements belong to the attachment and are released before
  // it is detached.
  state->transaction = fb::Transaction();
  state->inserts.Clear();
  state->call_write[0].Free();
  state->call_write[1].Free();
  try {
    state->attachment.Detach();
    UpdateCancelTarget(*state);
    state->idle.Disarm();
    LogLine(st, Elapsed(start) + " DBClose:: Successfully disconnected from database");
  } catch (const std::exception& e) {
    // If the detach fails, the connection is dropped anyway, so the state ends up closed on both
    // paths and the result is 0.
    DropConnection(*state);
    LogForced(Elapsed(start) + " DBClose:: Cannot disconnect from database: " + e.what());
  }
  return 0;
}

namespace {

// MATCHING on the key keeps one row per instance: the first commit inserts it and later ones
// update it.
constexpr const char* kMarkSql =
    "UPDATE OR INSERT INTO TBJOURNALPOS (INSTANCE_KEY, JOURNAL_ID, LAST_FRAME, UPDATED) "
    "VALUES (?, ?, ?, CURRENT_TIMESTAMP) MATCHING (INSTANCE_KEY)";
constexpr const char* kReadMarkSql =
    "SELECT JOURNAL_ID, LAST_FRAME FROM TBJOURNALPOS WHERE INSTANCE_KEY = ?";

// While the position table is missing, a commit looks for it again this often.
constexpr uint64_t kPositionLookMs = 3000;

bool MissingTable(const fb::Error& e) {
  return e.SqlState() == "42S02";
}

// Writes the position in the batch's own transaction, so rows and position are committed together
// or not at all.
void WriteMark(StoreState& state, const JournalMark& mark) {
  // If the table was found missing 1200 ms ago, the mark is skipped without a query; from 3000 ms
  // on, the prepare below looks again.
  if (state.position_table_missing && GetTickCountMs() - state.position_checked < kPositionLookMs)
    return;
  fb::Statement stmt;
  try {
    stmt.Prepare(state.attachment, state.transaction, kMarkSql);
  } catch (const fb::Error& e) {
    // A missing table is no error for the commit: the function returns normally and the rows are
    // committed without a mark. Other errors go to the caller.
    if (!MissingTable(e)) throw;
    NotePositionTable(state, false, "DBCommit");
    return;
  }
  if (state.position_table_missing) NotePositionTable(state, true, "DBCommit");
  fb::MessageBuffer in = stmt.MakeInput(
      {fb::ParamType::Text, fb::ParamType::Text, fb::ParamType::Int64},
      {static_cast<unsigned>(mark.identity.size()), static_cast<unsigned>(mark.journal_id.size())});
  in.SetText(0, mark.identity);
  in.SetText(1, mark.journal_id);
  in.SetInt64(2, static_cast<int64_t>(mark.position));
  stmt.Execute(state.transaction, &in);
}

}  // namespace

CommitResult FirebirdStore::CommitMessages(const JournalMark* mark) {
  StoreState* state = state_.get();
  if (state == nullptr) return {StoreResult::Unavailable};
  OperationLock operation(*state);
  // Rows lost since the last call are reported once, before anything new is committed. The flag is
  // cleared so that the caller can add those rows again and retry.
  if (state->batch_lost) {
    state->batch_lost = false;
    return {StoreResult::Unavailable};
  }
  // Without a mark, only the open batch is committed and no connection is opened for it.
  if (mark != nullptr) {
    if (OpenLocked(*state) != 0) return {StoreResult::Unavailable};
    try {
      // Joins the open batch or starts an empty one, so a position can be committed even when no
      // rows are waiting; the result is then Ok with 0 rows.
      BeginBatch(*state);
      WriteMark(*state, *mark);
    } catch (const std::exception& e) {
      LoseConnection(*state, std::string("DBCommit:: ") + e.what());
      // This call already returns the failure; a flag left set would report the same loss again at
      // the next call.
      state->batch_lost = false;
      return {StoreResult::Unavailable};
    }
  }
  const int rows = CommitBatch(*state);
  if (rows < 0) {
    state->batch_lost = false;
    return {StoreResult::Unavailable};
  }
  return {StoreResult::Ok, static_cast<size_t>(rows)};
}

// NotKept means the database cannot give a position, None that this identity has no row yet, and
// Unavailable that the connection failed. Only Found changes mark.
MarkResult FirebirdStore::ReadMark(const std::string& identity, JournalMark& mark) {
  StoreState* state = state_.get();
  if (state == nullptr) return MarkResult::NotKept;
  OperationLock operation(*state);
  if (OpenLocked(*state) != 0) return MarkResult::Unavailable;
  try {
    // Rows still waiting in a batch are committed by this step before the read.
    BeginTransaction(*state);
    fb::Statement stmt;
    try {
      stmt.Prepare(state->attachment, state->transaction, kReadMarkSql);
    } catch (const fb::Error& e) {
      if (!MissingTable(e)) throw;
      NotePositionTable(*state, false, "DBReadJournalMark");
      state->transaction.Commit();
      return MarkResult::NotKept;
    }
    if (state->position_table_missing) NotePositionTable(*state, true, "DBReadJournalMark");
    fb::MessageBuffer in =
        stmt.MakeInput({fb::ParamType::Text}, {static_cast<unsigned>(identity.size())});
    in.SetText(0, identity);
    fb::MessageBuffer out = stmt.MakeOutput();
    fb::Cursor cursor;
    cursor.Open(stmt, state->transaction, &in, out);
    MarkResult found = MarkResult::None;
    if (cursor.Fetch(out)) {
      mark.identity = identity;
      mark.journal_id = Trim(out.GetText(0));
      // A NULL in LAST_FRAME is read as position 0.
      mark.position = static_cast<uint64_t>(out.GetInt(1).value_or(0));
      found = MarkResult::Found;
    }
    cursor.Close();
    state->transaction.Commit();
    return found;
  } catch (const fb::Error& e) {
    // A refused statement does not mean a broken connection, so only the transaction is rolled
    // back. Other errors drop the connection.
    if (e.StatementRefused()) {
      LogForced("DBReadJournalMark:: FAIL: " + std::string(e.what()));
      RollbackQuietly(*state);
      return MarkResult::NotKept;
    }
    LoseConnection(*state, std::string("DBReadJournalMark:: ") + e.what());
    state->batch_lost = false;
    return MarkResult::Unavailable;
  } catch (const std::exception& e) {
    LoseConnection(*state, std::string("DBReadJournalMark:: ") + e.what());
    state->batch_lost = false;
    return MarkResult::Unavailable;
  }
}

// Answers from the last look-up and sends no query. Before Init it returns true.
bool FirebirdStore::KeepsPosition() {
  StoreState* state = state_.get();
  if (state == nullptr) return true;
  OperationLock operation(*state);
  return !state->position_table_missing;
}

// Takes no lock, so it can be read from another thread while a call is stuck. Zero means that no
// operation is running.
uint64_t FirebirdStore::CallStartedMs() {
  StoreState* state = state_.get();
  return state == nullptr ? 0 : state->call_started.load();
}

// Must not take the operation lock, because the call to be cancelled is holding it.
void FirebirdStore::CancelCall(bool abort) {
  StoreState* state = state_.get();
  if (state == nullptr || state->call_started.load() == 0) return;
  fb::Ref<Firebird::IAttachment> target;
  {
    std::lock_guard guard(state->cancel_lock);
    if (state->cancel_target) {
      // The extra reference, taken under cancel_lock, keeps the attachment alive for the cancel
      // below even if the working thread drops its own meanwhile.
      state->cancel_target->addRef();
      target.reset(state->cancel_target.get());
    }
  }
  fb::CancelOperation(target.get(), abort ? fb_cancel_abort : fb_cancel_raise);
}

// Not just a query: it opens the connection when there is none, and it waits for a running
// operation.
bool FirebirdStore::Available() {
  StoreState* state = state_.get();
  if (state == nullptr) return false;
  OperationLock operation(*state);
  return OpenLocked(*state) == 0;
}

size_t FirebirdStore::PendingMessages() {
  StoreState* state = state_.get();
  if (state == nullptr) return 0;
  OperationLock operation(*state);
  return state->batch_rows;
}

void FirebirdStore::SetTypedBinding(bool on) {
  StoreState* state = state_.get();
  if (state == nullptr) return;
  OperationLock operation(*state);
  state->typed_binding = on;
  // The cached inserts were made under the previous setting, so they are dropped and made anew.
  state->inserts.Clear();
}

ConnectionCheck FirebirdStore::ReconnectIfNeeded() {
  StoreState* state = state_.get();
  if (state == nullptr) return ConnectionCheck::Unreachable;
  OperationLock operation(*state);
  if (OpenLocked(*state) != 0) return ConnectionCheck::Unreachable;
  // Reading clears the flag, so each reopening is reported to one caller only; the next call gets
  // Usable.
  const bool reconnected = state->reconnected;
  state->reconnected = false;
  return reconnected ? ConnectionCheck::Reopened : ConnectionCheck::Usable;
}

}  // namespace tracer

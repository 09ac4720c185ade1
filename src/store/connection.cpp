// The store's connection: creation and release of the store, opening with the liveness check,
// closing, the reconnected flag, the idle timeout and the store's log conventions.
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "store/store.h"
#include "store/store_state.h"

namespace tracer {

namespace store_detail {

namespace {

std::unique_ptr<StoreState> g_state;

// Closes the connection when the idle timeout has passed and no operation holds the lock.
bool CloseIfIdle() {
  StoreState* state = g_state.get();
  if (state == nullptr) return true;
  std::unique_lock lock(state->lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (state->idle.Due()) {
    OperationLock operation(*state);
    DBClose();
    state->idle.Disarm();
  }
  return true;
}

}  // namespace

StoreState::StoreState() : idle(CloseIfIdle) {}

StoreState* State() { return g_state.get(); }

OperationLock::OperationLock(StoreState& state) : state_(state) {
  state_.lock.lock();
  ++state_.lock_depth;
}

OperationLock::~OperationLock() {
  if (--state_.lock_depth == 0) state_.idle.Touch();
  state_.lock.unlock();
}

std::string Elapsed(uint64_t start) {
  const int64_t elapsed = static_cast<int64_t>(GetTickCountMs() - start);
  char text[32];
  std::snprintf(text, sizeof text, "<%8" PRId64 ">", elapsed);
  return text;
}

void LogLine(const std::string& text) {
  if (Protocol >= 1) WriteLog(text, true, false);
}
void LogForced(const std::string& text) { WriteLog(text, true, true); }
void LogContinuation(const std::string& text) { WriteLog(text, false, true); }

void DropConnection(StoreState& state) noexcept {
  CountBatch(state, false);
  state.batch_rows = 0;
  state.inserts.Clear();
  state.transaction = fb::Transaction();
  state.attachment.Drop();
  state.idle.Disarm();
}

bool ConnectionUsable(StoreState& state) {
  if (!state.attachment.Attached()) return false;
  if (state.batch_rows > 0 && state.transaction.Active()) return true;
  if (state.attachment.Ping()) return true;
  DropConnection(state);
  metrics::DatabaseDown("connection lost");
  return false;
}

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
  state.batch_start = GetTickCountMs();
}

int CommitBatch(StoreState& state) {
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
    if (rows > 0) metrics::ObserveCommit(std::chrono::steady_clock::now() - commit_start, static_cast<uint32_t>(rows));
    CountBatch(state, true);
    if (rows > 0) LogLine(Elapsed(start) + " DBCommit:: " + std::to_string(rows) + " row(s)");
    return static_cast<int>(rows);
  } catch (const std::exception& e) {
    CountBatch(state, false);
    LogForced(Elapsed(start) + " DBCommit:: FAIL: " + e.what());
    LogContinuation(std::string(kContinuation) + " " + std::to_string(rows) + " row(s) not stored");
    state.transaction.Abandon();
    return -1;
  }
}

void RollbackQuietly(StoreState& state) noexcept {
  state.transaction.Abandon();
  CountBatch(state, false);
  state.batch_rows = 0;
}

void CountBatch(StoreState& state, bool stored) noexcept {
  for (const std::string& table : state.batch_tables) {
    if (stored)
      metrics::RowStored(table);
    else
      metrics::RowRejected(table);
  }
  state.batch_tables.clear();
}

}  // namespace store_detail

using namespace store_detail;

namespace {

void CreateDBControls() {
  g_state = std::make_unique<StoreState>();
  LogLine("CreateDBControls:: OK");
}

void DestroyDBControls() {
  g_state.reset();
  LogLine("DestroyDBControls:: OK");
}

}  // namespace

void DBInit() {
  if (g_state) return;
  CreateDBControls();
}

void DBDone() {
  if (!g_state) return;
  g_state->idle.Stop();
  {
    OperationLock operation(*g_state);
    DBClose();
  }
  DestroyDBControls();
}

int DBOpen() {
  StoreState* state = State();
  return state == nullptr ? -1 : DBOpenLocked(*state);
}

int store_detail::DBOpenLocked(StoreState& st) {
  StoreState* state = &st;
  const uint64_t start = GetTickCountMs();
  if (ConnectionUsable(*state)) return 0;
  try {
    if (DBTime < 0) throw fb::Error("invalid idle timeout DBTime=" + std::to_string(DBTime));
    if (DBFile.empty()) throw fb::Error("database name is empty");
    LogLine(Elapsed(start) + " DBOpen:: Connecting to " + DBFile);
    state->attachment = fb::Attachment::Open(DBFile, fb::ConnectParams{DBUser, DBPass, DBLang});
    state->idle.Arm(DBTime);
    LogLine(Elapsed(start) + " DBOpen:: Successfully connected to database");
    state->reconnected = true;
    metrics::DatabaseConnected();
    return 0;
  } catch (const std::exception& e) {
    LogForced(Elapsed(start) + " DBOpen:: Cannot connect to database: " + e.what());
    metrics::DatabaseDown(e.what());
    return -1;
  }
}

int DBClose() {
  StoreState* state = State();
  if (state == nullptr) return 0;
  const uint64_t start = GetTickCountMs();
  if (!ConnectionUsable(*state)) return 0;
  CommitBatch(*state);
  state->transaction = fb::Transaction();
  state->inserts.Clear();
  try {
    state->attachment.Detach();
    state->idle.Disarm();
    LogLine(Elapsed(start) + " DBClose:: Successfully disconnected from database");
  } catch (const std::exception& e) {
    DropConnection(*state);
    LogForced(Elapsed(start) + " DBClose:: Cannot disconnect from database: " + e.what());
  }
  return 0;
}

int DBCommitMessages() {
  StoreState* state = State();
  if (state == nullptr) return -1;
  OperationLock operation(*state);
  return CommitBatch(*state);
}

size_t DBPendingMessages() {
  StoreState* state = State();
  if (state == nullptr) return 0;
  OperationLock operation(*state);
  return state->batch_rows;
}

void DBSetTypedBinding(bool on) {
  StoreState* state = State();
  if (state == nullptr) return;
  OperationLock operation(*state);
  state->typed_binding = on;
  state->inserts.Clear();
}

bool DBReconnectIfNeeded() {
  StoreState* state = State();
  if (state == nullptr) return false;
  OperationLock operation(*state);
  DBOpen();
  const bool reconnected = state->reconnected;
  state->reconnected = false;
  if (reconnected) LogLine("Reconnected to database!");
  return reconnected;
}

}  // namespace tracer

// The skeleton that every public store operation shares: the database lock, the connection, the
// operation's transaction, and on failure the forced FAIL line, the operation's continuation
// lines and the rollback. An operation that adds to the open batch keeps the batch's
// transaction: Firebird undoes only the failing statement, so the batch's other rows stay.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/tick.h"
#include "store/store_state.h"

namespace tracer::store_detail {

enum class TransactionUse {
  Own,    // a transaction of its own, committed at the end (rows pending before it are committed
          // first)
  Batch,  // the batch's transaction, left open for the next commit
};

// What a batch operation returns when the database cannot be reached.
inline constexpr int kOperationUnavailable = -2;

// body(state, start) returns the operation's result; failure(state) writes the continuation
// lines of a failure. Returns -1 when there is no store state (before Init or after Done), the
// connection cannot be opened or the body throws. A batch operation returns kOperationUnavailable
// instead when the database could not be reached or the connection failed under it (the batch is
// lost then, and no FAIL lines are written: the caller reports the outage once).
template <class Body, class Failure>
int RunOperation(StoreState* state, std::string_view name, TransactionUse use, Body&& body,
                 Failure&& failure) {
  if (state == nullptr) return -1;
  OperationLock operation(*state);
  const uint64_t start = GetTickCountMs();
  const bool batch = use == TransactionUse::Batch;
  if (batch && state->batch_lost) {
    state->batch_lost = false;
    return kOperationUnavailable;
  }
  if (OpenLocked(*state) != 0) return batch ? kOperationUnavailable : -1;
  try {
    if (use == TransactionUse::Own)
      BeginTransaction(*state);
    else
      BeginBatch(*state);
    const int result = body(*state, start);
    if (use == TransactionUse::Own) state->transaction.Commit();
    return result;
  } catch (const fb::Error& e) {
    if (batch && !e.StatementRefused()) {
      LoseConnection(*state, std::string(name) + ":: " + e.what());
      state->batch_lost = false;
      return kOperationUnavailable;
    }
    LogForced(Elapsed(start) + " " + std::string(name) + ":: FAIL: " + e.what());
    failure(*state);
    if (use == TransactionUse::Own) RollbackQuietly(*state);
    return -1;
  } catch (const std::exception& e) {
    LogForced(Elapsed(start) + " " + std::string(name) + ":: FAIL: " + e.what());
    failure(*state);
    if (use == TransactionUse::Own) RollbackQuietly(*state);
    return -1;
  }
}

}  // namespace tracer::store_detail

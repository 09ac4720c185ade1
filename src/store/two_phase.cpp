// A batch stored over several connections to one database, committed as one: every side
// connection prepares its part (the pages are written, the transaction waits in limbo), the
// first connection commits its part with the journal mark, and the others follow. A crash in
// between leaves prepared transactions in limbo; at the next start the database's committed
// journal mark tells whether each one's batch was committed. Which batch a transaction in limbo
// belongs to comes from the note its lane kept before preparing it; the description it carries in
// RDB$TRANSACTIONS says the same, but the engine writes that row to disk later than the prepare,
// so a crash right after one can lose it.
#include <charconv>
#include <set>
#include <string_view>

#include "common/string_list.h"
#include "store/firebird_store.h"
#include "store/operation.h"
#include "store/store_state.h"

namespace tracer {

using namespace store_detail;

namespace {

constexpr std::string_view kBatchTag = "tracer batch";

// "tracer batch\n<identity>\n<journal>\n<last frame>"
std::string DescribeBatch(const JournalMark& batch) {
  return std::string(kBatchTag) + "\n" + batch.identity + "\n" + batch.journal_id + "\n" +
         std::to_string(batch.position);
}

// The batch a description names; false for any other text (another program's transaction).
bool ParseBatch(std::string_view text, JournalMark& batch) {
  std::string_view fields[4];
  for (size_t i = 0; i < 4; ++i) {
    const size_t end = i == 3 ? text.size() : text.find('\n');
    if (end == std::string_view::npos) return false;
    fields[i] = text.substr(0, end);
    text.remove_prefix(i == 3 ? end : end + 1);
  }
  if (fields[0] != kBatchTag) return false;
  const std::string_view number = fields[3];
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), batch.position);
  if (error != std::errc() || end != number.data() + number.size() || number.empty()) return false;
  batch.identity = std::string(fields[1]);
  batch.journal_id = std::string(fields[2]);
  return true;
}

struct InDoubt {
  int64_t id = 0;
  JournalMark batch;
  const PreparedPart* note = nullptr;  // the lane's note that names it; none: its description
};

// What the database holds of the transactions in limbo: the committed journal mark of
// `identity` (position 0 when none), this program's transactions in limbo of that identity as
// their descriptions name them, and the numbers that any other description names.
struct LimboView {
  JournalMark committed;
  std::vector<InDoubt> described;
  std::set<int64_t> described_elsewhere;
};

LimboView ReadInDoubt(StoreState& state, const std::string& identity) {
  LimboView view;
  JournalMark& committed = view.committed;
  fb::Transaction read;
  read.Start(state.attachment, fb::ReadPastLimboTpb());
  fb::Statement mark;
  mark.Prepare(state.attachment, read,
               "SELECT JOURNAL_ID, LAST_FRAME FROM TBJOURNALPOS WHERE INSTANCE_KEY = ?");
  fb::MessageBuffer key = mark.MakeInput({fb::ParamType::Text}, {unsigned(identity.size())});
  key.SetText(0, identity);
  fb::MessageBuffer row = mark.MakeOutput();
  {
    fb::Cursor cursor;
    cursor.Open(mark, read, &key, row);
    if (cursor.Fetch(row)) {
      committed.journal_id = Trim(row.GetText(0));
      committed.position = static_cast<uint64_t>(row.GetInt(1).value_or(0));
    }
  }
  fb::Statement limbo;
  limbo.Prepare(state.attachment, read,
                "SELECT RDB$TRANSACTION_ID, CAST(SUBSTRING(RDB$TRANSACTION_DESCRIPTION FROM 1 FOR "
                "2000) AS VARCHAR(2000) CHARACTER SET OCTETS) FROM RDB$TRANSACTIONS "
                "WHERE RDB$TRANSACTION_STATE = 1");
  fb::MessageBuffer out = limbo.MakeOutput();
  {
    fb::Cursor cursor;
    cursor.Open(limbo, read, nullptr, out);
    while (cursor.Fetch(out)) {
      InDoubt doubt;
      doubt.id = out.GetInt(0).value_or(0);
      if (ParseBatch(out.GetText(1), doubt.batch) && doubt.batch.identity == identity)
        view.described.push_back(std::move(doubt));
      else
        view.described_elsewhere.insert(doubt.id);
    }
  }
  read.Commit();
  return view;
}

// The transactions to settle: those the lanes noted in this database (unless a description names
// them as another's), then those described as this identity's that no note names.
std::vector<InDoubt> ToSettle(const LimboView& view, const std::string& identity,
                              const std::vector<const PreparedPart*>& noted) {
  std::vector<InDoubt> doubts;
  std::set<int64_t> taken;
  for (const PreparedPart* part : noted) {
    if (view.described_elsewhere.count(part->transaction) != 0 ||
        !taken.insert(part->transaction).second)
      continue;
    doubts.push_back(
        InDoubt{part->transaction, JournalMark{identity, part->journal_id, part->position}, part});
  }
  for (const InDoubt& doubt : view.described)
    if (taken.insert(doubt.id).second) doubts.push_back(doubt);
  return doubts;
}

}  // namespace

std::unique_ptr<MessageStore> FirebirdStore::MakeLane() {
  StoreConfig lane = config_;
  lane.calls = false;  // a lane stores message rows only; the first connection tells about calls
  auto store = std::make_unique<FirebirdStore>(std::move(lane));
  store->Init();
  return store;
}

StoreResult FirebirdStore::PrepareBatch(const JournalMark& batch, const NotePreparedPart& note) {
  StoreState* state = state_.get();
  if (state == nullptr) return StoreResult::Unavailable;
  OperationLock operation(*state);
  if (std::exchange(state->batch_lost, false)) return StoreResult::Unavailable;
  if (!state->transaction.Active()) return StoreResult::Ok;  // nothing of this batch here
  try {
    const PreparedPart part{state->transaction.Number(), state->attachment.CreationStamp(),
                            batch.journal_id, batch.position};
    if (!note(part)) {
      RollbackQuietly(*state);
      return StoreResult::Unavailable;
    }
    state->transaction.Prepare(DescribeBatch(batch));
    state->prepared = true;
    return StoreResult::Ok;
  } catch (const std::exception& e) {
    LoseConnection(*state, std::string("DBPrepare:: ") + e.what());
    state->batch_lost = false;
    return StoreResult::Unavailable;
  }
}

StoreResult FirebirdStore::CommitPrepared() {
  StoreState* state = state_.get();
  if (state == nullptr) return StoreResult::Unavailable;
  OperationLock operation(*state);
  if (!state->transaction.Active()) return StoreResult::Ok;
  return CommitBatch(*state) < 0 ? StoreResult::Unavailable : StoreResult::Ok;
}

void FirebirdStore::RollbackBatch() {
  StoreState* state = state_.get();
  if (state == nullptr) return;
  OperationLock operation(*state);
  state->prepared = false;
  state->batch_lost = false;
  RollbackQuietly(*state);
}

void FirebirdStore::LeavePrepared() {
  StoreState* state = state_.get();
  if (state == nullptr) return;
  OperationLock operation(*state);
  if (state->prepared) {
    LeavePreparedLocked(*state);
  } else {
    state->batch_lost = false;
    RollbackQuietly(*state);
  }
}

StoreResult FirebirdStore::SettleInDoubt(const std::string& identity,
                                         const std::vector<PreparedPart>& noted,
                                         std::vector<PreparedPart>& ended) {
  ended.clear();
  StoreState* state = state_.get();
  if (state == nullptr) return StoreResult::Unavailable;
  OperationLock operation(*state);
  if (OpenLocked(*state) != 0) return StoreResult::Unavailable;
  if (state->position_table_missing) return StoreResult::Ok;  // no batch was ever prepared
  try {
    BeginTransaction(*state);  // commits what is open, as every operation of its own does
    state->transaction.Commit();
    const LimboView view = ReadInDoubt(*state, identity);
    const std::string database = state->attachment.CreationStamp();
    std::vector<const PreparedPart*> noted_here;
    for (const PreparedPart& part : noted) {
      if (part.database == database) {
        noted_here.push_back(&part);
        continue;
      }
      // Its number names another transaction in this database: whatever is left of it waits in
      // the database it was prepared in, where its description may still tell.
      LogForced("DBSettle:: the note of the prepared transaction " +
                std::to_string(part.transaction) + " was kept in another database (created " +
                part.database + "); it is dropped");
      ended.push_back(part);
    }
    for (const InDoubt& doubt : ToSettle(view, identity, noted_here)) {
      const bool commit = doubt.batch.journal_id == view.committed.journal_id &&
                          doubt.batch.position <= view.committed.position;
      try {
        fb::Transaction settle;
        settle.Reconnect(state->attachment, doubt.id);
        if (commit)
          settle.Commit();
        else
          settle.Rollback();
      } catch (const fb::Error& e) {
        // Settled already (a transaction settled after a reconnect keeps its row in
        // RDB$TRANSACTIONS, still marked as in limbo), or noted and never prepared.
        if (e.NotInLimbo()) {
          if (doubt.note != nullptr) ended.push_back(*doubt.note);
          continue;
        }
        // Still held by a connection of this process that was let go of: storing goes on (the
        // frames of a batch the mark does not cover come again anyway), and a part still in
        // limbo is tried again at the next start.
        LogForced("DBSettle:: the prepared transaction " + std::to_string(doubt.id) +
                  " cannot be settled now: " + e.what());
        continue;
      }
      if (doubt.note != nullptr) ended.push_back(*doubt.note);
      LogForced("DBSettle:: the prepared transaction " + std::to_string(doubt.id) +
                " of the frames up to " + std::to_string(doubt.batch.position) + " was " +
                (commit ? "committed" : "rolled back") + " (the database's mark is at " +
                std::to_string(view.committed.position) + ")");
    }
    return StoreResult::Ok;
  } catch (const std::exception& e) {
    LoseConnection(*state, std::string("DBSettle:: ") + e.what());
    state->batch_lost = false;
    return StoreResult::Unavailable;
  }
}

}  // namespace tracer

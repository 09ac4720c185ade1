#include "store/retention.h"

#include <algorithm>

#include "common/date_time.h"
#include "common/string_list.h"
#include "metrics/metrics.h"
#include "store/comma_text.h"
#include "store/database_objects.h"
#include "store/day_time.h"
#include "store/store_state.h"

namespace tracer {

namespace {

constexpr std::string_view kPrefix = "TBMES_";

// The latest time a call row knows: its end, or for an open call its last state change (the
// times only move forward in a call). A call goes when this is older than the cut-off.
constexpr std::string_view kCallLatest =
    "COALESCE(C.ENDED, C.RELEASED, C.ANSWERED, C.ALERTED, C.SEIZED)";

// Runs a DELETE ... ROWS batch_rows statement whose parameters are all the cut-off, one short
// transaction per batch, until a batch deletes fewer rows or `stop` is set. Rows deleted are
// counted under `metric_table` when metrics are given and it is not empty.
uint64_t DeleteInBatches(fb::Attachment& att, const std::string& sql, unsigned cutoff_params,
                         ISC_TIMESTAMP cutoff, uint32_t batch_rows, const std::atomic<bool>* stop,
                         metrics::Registry* metrics, std::string_view metric_table) {
  fb::Transaction tra;
  tra.Start(att, fb::ReadCommittedNoWaitTpb());
  fb::Statement statement;
  statement.Prepare(att, tra, sql + " ROWS " + std::to_string(batch_rows));
  tra.Commit();
  fb::MessageBuffer input =
      statement.MakeInput(std::vector<fb::ParamType>(cutoff_params, fb::ParamType::Timestamp),
                          std::vector<unsigned>(cutoff_params, 0));
  for (unsigned i = 0; i < cutoff_params; ++i) input.SetTimestamp(i, cutoff);
  uint64_t total = 0;
  for (;;) {
    if (stop != nullptr && stop->load()) break;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    statement.Execute(tra, &input);
    const uint64_t deleted = fb::Call(
        [&](Firebird::ThrowStatusWrapper* st) { return statement.get()->getAffectedRecords(st); });
    tra.Commit();
    total += deleted;
    if (metrics != nullptr && !metric_table.empty()) metrics->RowsDeleted(metric_table, deleted);
    if (deleted < batch_rows) break;
  }
  return total;
}

// The old rows of a message table. With calls kept, a row of a call goes only with its call, so
// a call that started before the cut-off keeps all its messages while it is younger.
std::string DeleteMessagesSql(const std::string& table, bool whole_calls) {
  std::string sql = "DELETE FROM " + table + " M WHERE M.\"LOCALTIME\" < ?";
  if (whole_calls)
    sql +=
        " AND (M.CALL_ID IS NULL OR NOT EXISTS (SELECT 1 FROM TBCALLS C WHERE C.CALL_ID = "
        "M.CALL_ID AND " +
        std::string(kCallLatest) + " >= ?))";
  return sql;
}

// The calls that ended before the cut-off (through the ENDED index), then the open ones whose
// last state change is older. A call row with no time at all stays: nothing tells its age.
const std::string kDeleteEndedCallsSql = "DELETE FROM TBCALLS C WHERE C.ENDED < ?";
const std::string kDeleteOpenCallsSql =
    "DELETE FROM TBCALLS C WHERE C.ENDED IS NULL AND " + std::string(kCallLatest) + " < ?";

}  // namespace

std::vector<std::string> RetentionTables(const std::string& active_messages) {
  std::vector<std::string> tables;
  for (const std::string& item : SplitCommaText(active_messages)) {
    const std::string name = Trim(item);
    const std::string table = std::string(kPrefix) + name;
    if (!name.empty() && store_detail::ValidTableIdentifier(table)) tables.push_back(table);
  }
  return tables;
}

ISC_TIMESTAMP RetentionCutoff(int32_t days) {
  return LocalTimeTextToTimestamp(FormatDayNumber(NowAsDayNumber() - days));
}

RetentionPass RunRetention(const std::string& database, const fb::ConnectParams& params,
                           const std::vector<std::string>& tables, ISC_TIMESTAMP cutoff,
                           uint32_t batch_rows, const std::atomic<bool>* stop,
                           metrics::Registry* metrics) {
  RetentionPass pass;
  fb::Attachment att;
  try {
    att = fb::Attachment::Open(database, params);
  } catch (const std::exception& e) {
    pass.errors.push_back(std::string("cannot connect: ") + e.what());
    return pass;
  }
  // Calls are kept whole where the database keeps them: the call table is there and the message
  // table has CALL_ID.
  store_detail::DatabaseObjects objects;
  try {
    objects = store_detail::LookUpDatabaseObjects(att);
  } catch (const std::exception& e) {
    pass.errors.push_back(std::string("cannot read the database objects: ") + e.what());
    return pass;
  }
  const auto& without = objects.tables_without_call_id;
  for (const std::string& table : tables) {
    if (stop != nullptr && stop->load()) break;
    const bool whole_calls =
        objects.calls_table && std::find(without.begin(), without.end(), table) == without.end();
    try {
      pass.rows += DeleteInBatches(att, DeleteMessagesSql(table, whole_calls), whole_calls ? 2 : 1,
                                   cutoff, batch_rows, stop, metrics,
                                   std::string_view(table).substr(kPrefix.size()));
    } catch (const std::exception& e) {
      pass.errors.push_back(table + ": " + e.what());
    }
  }
  // The calls go after their messages: a message row never outlives its call row.
  if (objects.calls_table) {
    try {
      for (const std::string& sql : {kDeleteEndedCallsSql, kDeleteOpenCallsSql})
        if (stop == nullptr || !stop->load())
          pass.calls += DeleteInBatches(att, sql, 1, cutoff, batch_rows, stop, nullptr, {});
    } catch (const std::exception& e) {
      pass.errors.push_back(std::string("TBCALLS: ") + e.what());
    }
  }
  try {
    att.Detach();
  } catch (const std::exception&) {
  }
  return pass;
}

}  // namespace tracer

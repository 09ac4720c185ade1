#include "store/retention.h"

#include "common/date_time.h"
#include "common/string_list.h"
#include "metrics/metrics.h"
#include "store/comma_text.h"
#include "store/day_time.h"
#include "store/store_state.h"

namespace tracer {

namespace {

constexpr std::string_view kPrefix = "TBMES_";

uint64_t DeleteOldRows(fb::Attachment& att, const std::string& table, ISC_TIMESTAMP cutoff,
                       uint32_t batch_rows, const std::atomic<bool>* stop,
                       metrics::Registry* metrics) {
  const std::string sql =
      "DELETE FROM " + table + " WHERE \"LOCALTIME\" < ? ROWS " + std::to_string(batch_rows);
  fb::Transaction tra;
  tra.Start(att, fb::ReadCommittedNoWaitTpb());
  fb::Statement statement;
  statement.Prepare(att, tra, sql);
  tra.Commit();
  fb::MessageBuffer input = statement.MakeInput({fb::ParamType::Timestamp}, {0});
  input.SetTimestamp(0, cutoff);
  uint64_t total = 0;
  for (;;) {
    if (stop != nullptr && stop->load()) break;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    statement.Execute(tra, &input);
    const uint64_t deleted = fb::Call(
        [&](Firebird::ThrowStatusWrapper* st) { return statement.get()->getAffectedRecords(st); });
    tra.Commit();
    total += deleted;
    if (metrics != nullptr)
      metrics->RowsDeleted(std::string_view(table).substr(kPrefix.size()), deleted);
    if (deleted < batch_rows) break;
  }
  return total;
}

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
  for (const std::string& table : tables) {
    if (stop != nullptr && stop->load()) break;
    try {
      pass.rows += DeleteOldRows(att, table, cutoff, batch_rows, stop, metrics);
    } catch (const std::exception& e) {
      pass.errors.push_back(table + ": " + e.what());
    }
  }
  try {
    att.Detach();
  } catch (const std::exception&) {
  }
  return pass;
}

}  // namespace tracer

// Day partitions ahead and retention by partitions on PostgreSQL.
#include "store/pg_partitions.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace tracer {

namespace {

// Changes ASCII letters only, whatever the locale, so configured names such as TBMES_X compare
// equal to the lower-case names the database returns.
std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Upper(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::string LocalDay(int offset_days) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Noon of today, moved by whole days: no daylight-saving change shifts it into another day.
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  // The day may leave the month's range; mktime normalises it. 30 January plus 3 becomes day 33,
  // which is 2 February.
  local.tm_mday += offset_days;
  // -1 lets mktime work out whether daylight-saving time holds on the moved day, instead of
  // keeping today's setting.
  local.tm_isdst = -1;
  std::mktime(&local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::vector<std::string> MakePartitionsAhead(pg::Connection& connection) {
  std::vector<std::string> days;
  // The bound is inclusive: today and the 3 days after it, so the function below is asked for 4
  // days.
  for (int i = 0; i <= kPartitionDaysAhead; ++i) days.push_back(LocalDay(i));
  // SET LOCAL ends with the transaction, so the short lock wait does not stay on a connection that
  // goes on to other work, such as the store's COPY batches.
  connection.Exec("BEGIN; SET LOCAL lock_timeout = '" + std::to_string(kLockWaitMs) + "ms'");
  try {
    connection.Query("SELECT tracer_make_day_partitions($1::date, $2::integer)",
                     {days.front(), std::to_string(days.size())});
    connection.Commit();
  } catch (const pg::Error&) {
    try {
      connection.Exec("ROLLBACK");
    } catch (const pg::Error&) {
    }
    // Rethrows the first error; a failed ROLLBACK was swallowed above so that it cannot replace
    // the cause.
    throw;
  }
  return days;
}

RetentionPass RunPgRetention(pg::Connection& connection, const std::vector<std::string>& tables,
                             int32_t days, uint32_t batch_rows, const std::atomic<bool>* stop,
                             metrics::Registry* metrics) {
  RetentionPass pass;
  // Taken once, so partitions and calls share one cut-off even when the pass runs past midnight.
  const std::string first_kept = LocalDay(-days);
  std::set<std::string> wanted;  // tbmes_<name>
  std::set<std::string> held;    // tables whose lock was not granted in time
  for (const std::string& table : tables) wanted.insert(Lower(table));
  auto stopping = [&] { return stop != nullptr && stop->load(); };
  try {
    // Set for the session, since each query below is a transaction of its own and a SET LOCAL
    // would not reach it.
    connection.Exec("SET lock_timeout = '" + std::to_string(kLockWaitMs) + "ms'");
    const pg::Result old = connection.Query(
        "SELECT partition_name, message_table FROM tracer_old_day_partitions($1)", {first_kept});
    for (int i = 0; i < old.Rows() && !stopping(); ++i) {
      const std::string partition(old.Value(i, 0)), table(old.Value(i, 1));
      if (!wanted.contains(table) || held.contains(table)) continue;
      try {
        const pg::Result dropped = connection.Query(
            "SELECT tracer_drop_day_partition($1, $2::date)", {partition, first_kept});
        if (dropped.IsNull(0, 0)) continue;  // gone meanwhile (another tracer's retention)
        const uint64_t rows = std::stoull(std::string(dropped.Value(0, 0)));
        pass.rows += rows;
        // Drops the six characters of "tbmes_", so the metric name has no prefix. Only names found
        // in `tables` get here, so these must carry the prefix.
        if (metrics != nullptr) metrics->RowsDeleted(Upper(table.substr(6)), rows);
      } catch (const pg::Error& e) {
        // A lost connection ends the pass through the outer handler. Other errors are recorded and
        // the next partition is tried.
        if (e.ConnectionLost()) throw;
        pass.errors.push_back(Upper(partition) + ": " + e.what());
        // A table another session holds is left alone for the rest of this pass.
        if (e.SqlState() == "55P03") held.insert(table);
      }
    }
    // The calls go once their messages have: only after every partition of their days went.
    const bool has_calls =
        connection.Query("SELECT to_regclass('tbcalls') IS NOT NULL").Value(0, 0) == "t";
    if (pass.errors.empty() && has_calls) {
      // At least 1: with a limit of 0 the test `deleted < limit` would never hold and the loop
      // would not end.
      const std::string limit = std::to_string(std::max<uint32_t>(batch_rows, 1));
      while (!stopping()) {
        const uint64_t deleted = std::stoull(std::string(
            connection
                .Query("SELECT tracer_delete_old_calls($1::date, $2::integer)", {first_kept, limit})
                .Value(0, 0)));
        pass.calls += deleted;
        // A short batch means that nothing is left. With a limit of 1000 and 2500 old calls the
        // rounds delete 1000, 1000 and 500; with exactly 2000, a third round deletes 0 and ends
        // the loop.
        if (deleted < std::stoull(limit)) break;
      }
    }
  } catch (const std::exception& e) {
    // Nothing is thrown to the caller: the pass returns with the counts reached so far and this
    // error added.
    pass.errors.push_back(e.what());
  }
  return pass;
}

}  // namespace tracer

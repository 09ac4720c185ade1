// Day partitions on PostgreSQL: made ahead (today and the next days, local time as LocalTime
// holds it), and retention by whole partitions through a connection of its own: the day
// partitions of the active message tables for days before the cut-off day are dropped one by one
// (each in a short transaction of its own, its rows counted first), then the calls that ended
// before it are deleted in batches. The database functions do the work with the schema owner's
// rights (db/postgresql.sql), so the tracer's login needs no right to create or drop a table.
//
// A call is not kept whole across the cut-off as on Firebird: a partition holds one day of every
// call's messages, so a call that began before the cut-off day and ended on or after it keeps its
// call row and its later messages, while its messages of the dropped days go with their
// partitions.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/metrics.h"
#include "store/pg_client.h"
#include "store/retention.h"

namespace tracer {

// Days of partitions made ahead beyond today.
inline constexpr int kPartitionDaysAhead = 3;

// Making or dropping a partition locks its message table, and waits for every reader of it (a
// dashboard's long query); the tracer's COPY would queue behind that wait. So these statements
// give up after this long (lock_timeout), and the next pass tries again.
inline constexpr int kLockWaitMs = 2000;

// "YYYY-MM-DD" of the local day `offset_days` from today.
std::string LocalDay(int offset_days);

// Makes the partitions of today and the kPartitionDaysAhead next days in a transaction of its
// own; the days made (or found), as YYYY-MM-DD. Throws pg::Error.
std::vector<std::string> MakePartitionsAhead(pg::Connection& connection);

// Retention of `days` days on PostgreSQL: the day partitions of `tables` (TBMES_<name>, as
// RetentionTables gives them) for days before the local day `days` days ago are dropped, and
// then, when every drop succeeded, the calls whose last time is before that day are deleted,
// batch_rows per transaction. Stops between two steps when `stop` becomes true. Sets the
// connection's lock_timeout to kLockWaitMs: a partition whose table a reader holds is left for the
// next pass (an error of this pass, and no calls are deleted in it). Rows dropped are
// counted in `metrics` per table (without the TBMES_ prefix), as the Firebird retention does.
RetentionPass RunPgRetention(pg::Connection& connection, const std::vector<std::string>& tables,
                             int32_t days, uint32_t batch_rows = 1000,
                             const std::atomic<bool>* stop = nullptr,
                             metrics::Registry* metrics = nullptr);

}  // namespace tracer

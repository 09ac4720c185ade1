// Retention: deletes the rows of message tables whose LOCALTIME is older than a cut-off, through
// an attachment of its own (never the worker's connection or lock), in small batches, each batch
// a short transaction of its own, so the worker's inserts and commits are never held up for long.
// Where the database keeps calls (TBCALLS, CALL_ID), a call is kept whole: a message row of a call
// goes only when its call goes, and a call goes when it ended before the cut-off (an open call:
// when its last state change did), after its messages. A call that began before the cut-off and
// ended after it keeps every message, so it can still be shown and exported complete.
#pragma once

#include <firebird/Interface.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/metrics.h"
#include "store/fb_client.h"

namespace tracer {

struct RetentionPass {
  uint64_t rows = 0;                // message rows deleted in this pass, all tables
  uint64_t calls = 0;               // call rows deleted
  std::vector<std::string> errors;  // one line per table that failed ("TBMES_X: reason")
};

// The message tables of an ActiveMessages list ("IAM,ACM,", blanks and empty entries ignored):
// "TBMES_<name>", names with characters other than letters, digits, '_' and '$' left out.
std::vector<std::string> RetentionTables(const std::string& active_messages);

// The cut-off of `days` days before now, in local time as LOCALTIME holds it.
ISC_TIMESTAMP RetentionCutoff(int32_t days);

// Deletes the rows older than cutoff from every table, batch_rows rows per transaction; stops
// between batches when `stop` becomes true. Deletions are counted in `metrics` (when given) per
// table (without the TBMES_ prefix). Opens and closes its own attachment.
RetentionPass RunRetention(const std::string& database, const fb::ConnectParams& params,
                           const std::vector<std::string>& tables, ISC_TIMESTAMP cutoff,
                           uint32_t batch_rows = 1000, const std::atomic<bool>* stop = nullptr,
                           metrics::Registry* metrics = nullptr);

}  // namespace tracer

// The call search: one statement over TBCALLS built from a CallFilter, every value bound as a
// parameter (no text of the request is ever part of the SQL), newest seizure first. The rows come
// back as the text of each column (NULL as nullopt), times as ISO 8601 local times with
// milliseconds ("2026-12-15T10:00:00.123").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "callsearch/call_filter.h"
#include "store/fb_client.h"

namespace tracer::callsearch {

struct CallColumn {
  std::string_view name;  // the TBCALLS column
  enum Kind { Integer, Text, Time } kind;
  bool number = false;  // a dialled number (CALLINGNUMBER, CALLEDNUMBER)
};

// The columns of a result row, in order.
const std::vector<CallColumn>& ResultColumns();

using CallRow = std::vector<std::optional<std::string>>;

// The statement and its parameters, in order.
struct SearchStatement {
  using Value = std::variant<int64_t, std::string, double>;  // double: a local day number
  std::string sql;
  std::vector<Value> params;
};
SearchStatement BuildSearch(const CallFilter& filter);

// Runs the search in a transaction of its own on the attachment. Throws fb::Error.
std::vector<CallRow> SearchCalls(fb::Attachment& attachment, const CallFilter& filter);

}  // namespace tracer::callsearch

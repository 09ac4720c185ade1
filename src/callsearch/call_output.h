// The rows of a call search as text: a JSON array of objects keyed by the column names in lower
// case (integers as numbers, NULL as null), CSV with a header line, or a table for a terminal.
#pragma once

#include <string>
#include <vector>

#include "callsearch/call_search.h"

namespace tracer::callsearch {

std::string CallsJson(const std::vector<CallRow>& rows);
std::string CallsCsv(const std::vector<CallRow>& rows);  // empty fields for NULL
// Aligned columns under a header; "-" for NULL; the last line counts the calls.
std::string CallsTable(const std::vector<CallRow>& rows);

}  // namespace tracer::callsearch

// Checks message tables against what the database and the store need: a message name that makes
// a valid table identifier and is not the end of another message name (the store's table list
// test would take one for the other), column names (record line names cut to 30 characters by
// MakeFieldName) that stay unique within their message, and rows within the database's row size.
#pragma once

#include <string>
#include <vector>

#include "schema_model.h"

namespace tracer::schema {

struct Problem {
  std::string file;
  std::string message;
  std::string column;  // empty for a problem of the message itself
  std::string text;
};

std::string FormatProblem(const Problem& problem);

std::vector<Problem> CheckTables(const std::vector<MessageTable>& tables);

// Bytes of one row of the table (WIN1251: one byte per character).
size_t RowSize(const MessageTable& table);
inline constexpr size_t kMaxRowSize = 65535;

}  // namespace tracer::schema

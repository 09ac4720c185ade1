// Creating a message database: a new WIN1251 database with page size 16384 (a plain path is
// created in-process by the embedded engine), the controller objects, the message tables, and
// the controllers given on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/fb_client.h"

namespace tracer::schema {

struct ControllerEntry {
  std::string mac;  // 12 upper-case hexadecimal digits
  std::string address;
  std::string name;
};

// Twelve hexadecimal digits, optionally separated by ':', '-' or '.', as 12 upper-case digits.
// Throws std::invalid_argument naming the text otherwise.
std::string NormalizeMac(std::string_view text);

void CreateMessageDatabase(const std::string& file, const fb::ConnectParams& params,
                           const std::string& controllers_sql, const std::string& tables_ddl,
                           const std::vector<ControllerEntry>& controllers);

}  // namespace tracer::schema

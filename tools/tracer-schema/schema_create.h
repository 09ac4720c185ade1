// Creating a message database: a new WIN1251 database with page size 16384 (a plain path is
// created in-process by the embedded engine, host/port:path by that server), the objects of the
// db/ scripts (controllers, journal position), the message tables, the controllers given on the
// command line, and the grants of a tracer's login when one is named.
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

// The scripts run in order before the message tables. A grant login that is not an identifier is
// refused before anything is created.
void CreateMessageDatabase(const std::string& file, const fb::ConnectParams& params,
                           const std::vector<std::string>& scripts, const std::string& tables_ddl,
                           const std::vector<ControllerEntry>& controllers,
                           std::string_view grant_login = {});

}  // namespace tracer::schema

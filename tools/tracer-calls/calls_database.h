// Which database tracer-calls reads, and with which login: the database of instance N as the
// service reads it (section Tracer<N> of tracer.ini beside the program: DBFile, DBUser, DBPass,
// DBLang), or a database named on the command line (user SYSDBA unless given, the password from
// ISC_PASSWORD).
#pragma once

#include <optional>
#include <string>

#include "store/fb_client.h"

namespace tracer::callstool {

struct DatabaseLogin {
  std::string file;
  fb::ConnectParams params;
};

// The database of instance `instance` in `ini_file`. Throws std::runtime_error naming the file
// and the section or key that is missing.
DatabaseLogin InstanceDatabase(const std::string& ini_file, int instance);

DatabaseLogin NamedDatabase(const std::string& file, const std::string& user);

}  // namespace tracer::callstool

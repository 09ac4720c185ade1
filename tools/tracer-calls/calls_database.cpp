// The database of tracer-calls.
#include "calls_database.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/ini_file.h"
#include "platform/settings.h"
#include "store/store_factory.h"

namespace tracer::callstool {

namespace {

// The calls are read from Firebird only: a PostgreSQL database is refused by name.
void RefusePostgres(const std::string& file) {
  if (IsPostgresUri(file))
    throw std::runtime_error("DBFile=" + LoggableDatabaseName(file) + ": " +
                             NotWithPostgres("tracer-calls (search, ladder, export)"));
}

}  // namespace

// Checks run from the outside in (file, section, DBFile), so the message names the first thing
// that is missing. Instance 2, for example, reads section Tracer2.
DatabaseLogin InstanceDatabase(const std::string& ini_file, int instance) {
  if (!std::filesystem::exists(ini_file))
    throw std::runtime_error("settings file " + ini_file + " not found");
  const TIniFile ini(ini_file);
  const std::string section = "Tracer" + std::to_string(instance);
  if (!ini.SectionExists(section))
    throw std::runtime_error(ini_file + ": no section [" + section + "] (instance " +
                             std::to_string(instance) + ")");
  // A default-constructed Settings supplies the fallback for DBUser, DBPass and DBLang. DBFile has
  // no fallback: a missing key and an empty value both end in the exception below.
  const Settings defaults;
  DatabaseLogin login;
  login.file = ini.ReadString(section, "DBFile", "");
  if (login.file.empty()) throw std::runtime_error(ini_file + " [" + section + "] DBFile is empty");
  RefusePostgres(login.file);
  login.params.user = ini.ReadString(section, "DBUser", defaults.DBUser);
  login.params.password = ini.ReadString(section, "DBPass", defaults.DBPass);
  login.params.lc_ctype = ini.ReadString(section, "DBLang", defaults.DBLang);
  return login;
}

// The file is not tested for existence here, since the name may also be a host:path that the local
// file system cannot check.
DatabaseLogin NamedDatabase(const std::string& file, const std::string& user) {
  RefusePostgres(file);
  DatabaseLogin login;
  login.file = file;
  login.params.user = user;
  // getenv returns null for an unset variable, which must not reach std::string; unset then means
  // an empty password.
  const char* password = std::getenv("ISC_PASSWORD");
  login.params.password = password != nullptr ? password : "";
  login.params.lc_ctype = Settings{}.DBLang;
  return login;
}

}  // namespace tracer::callstool

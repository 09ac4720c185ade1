// The database of tracer-calls.
#include "calls_database.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/ini_file.h"
#include "platform/settings.h"

namespace tracer::callstool {

DatabaseLogin InstanceDatabase(const std::string& ini_file, int instance) {
  if (!std::filesystem::exists(ini_file))
    throw std::runtime_error("settings file " + ini_file + " not found");
  const TIniFile ini(ini_file);
  const std::string section = "Tracer" + std::to_string(instance);
  if (!ini.SectionExists(section))
    throw std::runtime_error(ini_file + ": no section [" + section + "] (instance " +
                             std::to_string(instance) + ")");
  const Settings defaults;
  DatabaseLogin login;
  login.file = ini.ReadString(section, "DBFile", "");
  if (login.file.empty()) throw std::runtime_error(ini_file + " [" + section + "] DBFile is empty");
  login.params.user = ini.ReadString(section, "DBUser", defaults.DBUser);
  login.params.password = ini.ReadString(section, "DBPass", defaults.DBPass);
  login.params.lc_ctype = ini.ReadString(section, "DBLang", defaults.DBLang);
  return login;
}

DatabaseLogin NamedDatabase(const std::string& file, const std::string& user) {
  DatabaseLogin login;
  login.file = file;
  login.params.user = user;
  const char* password = std::getenv("ISC_PASSWORD");
  login.params.password = password != nullptr ? password : "";
  login.params.lc_ctype = Settings{}.DBLang;
  return login;
}

}  // namespace tracer::callstool

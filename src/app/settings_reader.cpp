/*
 * Loads one instance's settings from its section of an INI file and writes the recovery mark back
 * into that same section. ReadSettings starts from the defaults a Settings object is built with,
 * replaces them key by key, and sets Valid only once the section has been read. A bad number or
 * switch is logged and falls back to its default instead of failing the load. The later functions
 * take the Settings it returned, because they find the file and section again through IniFileName
 * and InstanceNumber.
 */
#include "app/settings_reader.h"

#include <sys/stat.h>

#include <cstdint>

#include "log/write_log.h"
#include "platform/ini_file.h"
#include "platform/local_ip.h"
#include "platform/program_dir.h"
#include "platform/settings.h"
#include "store/store_factory.h"

namespace tracer {

namespace {

// How a forced log line about a setting's value begins: ReadSettings:: FILE [SECTION] KEY=VALUE
std::string SettingNamed(const TIniFile& ini, const std::string& section, const char* key,
                         const std::string& value) {
  // The value is passed in, not read again, so a caller can show the raw text or a number it has
  // already parsed.
  return "ReadSettings:: " + ini.FileName() + " [" + section + "] " + key + "=" + value;
}

// An integer setting that must lie in [low, high]: a value that is present but not such an
// integer is named in a forced log line (file, section, key, value) and the default is used.
int32_t ReadBoundedInteger(const TIniFile& ini, const std::string& section, const char* key,
                           int32_t def, int32_t low, int32_t high) {
  // Read as text first: an absent key and an empty value both give the default without a log line.
  const std::string text = ini.ReadString(section, key, "");
  if (text.empty()) return def;
  // A text that is not an integer reads as INT32_MIN, below every range used here.
  const int32_t value = ini.ReadInteger(section, key, INT32_MIN);
  // Both ends count as valid, and a value outside is not clamped: JournalSyncMs=60000 is kept,
  // while 70000 gives the default, not 60000.
  if (value >= low && value <= high) return value;
  WriteLog(SettingNamed(ini, section, key, text) + " is not a whole number from " +
               std::to_string(low) + " to " + std::to_string(high) + "; using " +
               std::to_string(def),
           true, true);
  return def;
}

bool ReadSwitch(const TIniFile& ini, const std::string& section, const char* key, bool def) {
  // Only 0 and 1 are accepted; "yes" or 2 is logged and leaves the default in force.
  return ReadBoundedInteger(ini, section, key, def ? 1 : 0, 0, 1) == 1;
}

// A database password in a file that every user of the host may read is worth one loud line.
void WarnIfPasswordReadable(const Settings& s) {
  struct stat info {};
  if (s.DBPass.empty() || ::stat(s.IniFileName.c_str(), &info) != 0) return;
  // Only the read bit for others counts: mode 0644 warns, 0640 does not.
  if ((info.st_mode & S_IROTH) == 0) return;
  WriteLog("ReadSettings:: " + s.IniFileName +
               " holds DBPass and every user of this host can read it; make it readable by the "
               "service only (chmod o-r " +
               s.IniFileName + ")",
           true, true);
}

}  // namespace

// Instance 2 gives "Tracer2". The reader and both recovery writers use this, so they address the
// same section.
std::string SettingsSection(int32_t instance) {
  return "Tracer" + std::to_string(instance);
}

Settings ReadSettings(const std::string& ini_file, int32_t instance) {
  Settings s;
  s.InstanceNumber = instance;
  s.IniFileName = ini_file;
  const TIniFile ini(ini_file);
  const std::string section = SettingsSection(instance);
  // Returning before Valid is set makes TCaptureForm show its configuration warning and start
  // neither worker nor link.
  if (!ini.SectionExists(section)) {
    WriteLog("ReadSettings:: FAIL", true, false);
    return s;
  }
  // Each field is passed as its own default, so a missing key leaves it unchanged. The plain
  // integer reads here have no range check.
  s.RecoveryMode = ini.ReadInteger(section, "RecoveryMode", s.RecoveryMode);
  s.DBFile = ini.ReadString(section, "DBFile", s.DBFile);
  s.DBUser = ini.ReadString(section, "DBUser", s.DBUser);
  s.DBPass = ini.ReadString(section, "DBPass", s.DBPass);
  s.DBLang = ini.ReadString(section, "DBLang", s.DBLang);
  s.DBTime = ini.ReadInteger(section, "DBTime", s.DBTime);
  s.Protocol = ini.ReadInteger(section, "Protocol", s.Protocol);
  s.RemoteAddr = ini.ReadString(section, "RemoteAddr", s.RemoteAddr);
  s.RemotePort = ini.ReadString(section, "RemotePort", s.RemotePort);
  s.LocalAddr = ini.ReadString(section, "LocalAddr", GetLocalIP());
  s.LocalPort = ini.ReadString(section, "LocalPort", s.LocalPort);
  // The added comma ends the last entry like the others: "A,B" becomes "A,B,", and an absent key
  // becomes ",".
  s.ActiveMessages = ini.ReadString(section, "ActiveMessages", "") + ",";
  s.HttpListen = ini.ReadString(section, "HttpListen", s.HttpListen);
  s.HttpToken = ini.ReadString(section, "HttpToken", s.HttpToken);
  s.HttpTokenAll = ReadSwitch(ini, section, "HttpTokenAll", s.HttpTokenAll);
  s.HttpInsecure = ReadSwitch(ini, section, "HttpInsecure", s.HttpInsecure);
  s.HttpMaskDigits = ReadBoundedInteger(ini, section, "HttpMaskDigits", s.HttpMaskDigits, 0, 64);
  s.HttpMaxConnections =
      ReadBoundedInteger(ini, section, "HttpMaxConnections", s.HttpMaxConnections, 1, 1024);
  s.RetentionDays = ReadBoundedInteger(ini, section, "RetentionDays", s.RetentionDays, 0, 36500);
  s.LogKeepDays = ReadBoundedInteger(ini, section, "LogKeepDays", s.LogKeepDays, 0, 36500);
  s.CommitRows = ReadBoundedInteger(ini, section, "CommitRows", s.CommitRows, 1, 1000000);
  s.StoreConnections =
      ReadBoundedInteger(ini, section, "StoreConnections", s.StoreConnections, 1, 8);
  // A second limit after the range check: 9 has already become the default, but a number from 1 to
  // 8 above this limit is lowered to it.
  if (s.StoreConnections > kMaxStoreConnections) {
    WriteLog(SettingNamed(ini, section, "StoreConnections", std::to_string(s.StoreConnections)) +
                 ": more than " + std::to_string(kMaxStoreConnections) +
                 " can stop storing for good while another program reads the tables; using " +
                 std::to_string(kMaxStoreConnections),
             true, true);
    s.StoreConnections = kMaxStoreConnections;
  }
  s.CommitMs = ReadBoundedInteger(ini, section, "CommitMs", s.CommitMs, 0, 3600000);
  s.JournalDir = ini.ReadString(section, "JournalDir", s.JournalDir);
  s.JournalLimitMB =
      ReadBoundedInteger(ini, section, "JournalLimitMB", s.JournalLimitMB, 1, 1048576);
  s.JournalSyncMs = ReadBoundedInteger(ini, section, "JournalSyncMs", s.JournalSyncMs, 1, 60000);
  s.DbTimeoutS = ReadBoundedInteger(ini, section, "DbTimeoutS", s.DbTimeoutS, 1, 3600);
  s.DbCachePages = ReadBoundedInteger(ini, section, "DbCachePages", s.DbCachePages, 0, 131072);
  s.Calls = ReadSwitch(ini, section, "Calls", s.Calls);
  s.MaxOpenCalls = ReadBoundedInteger(ini, section, "MaxOpenCalls", s.MaxOpenCalls, 1, 100000000);
  s.CallIdleHours = ReadBoundedInteger(ini, section, "CallIdleHours", s.CallIdleHours, 1, 8760);
  s.KpiRoutes = ReadBoundedInteger(ini, section, "KpiRoutes", s.KpiRoutes, 0, 10000);
  s.Valid = true;
  // Must follow the reads, since it tests DBPass.
  WarnIfPasswordReadable(s);
  // The line passes the level just read, as every later line does: Protocol=0 leaves it out.
  if (s.Protocol > 0) WriteLog("ReadSettings:: OK", true, false);
  return s;
}

bool MarkRecoveryMode(const Settings& settings) {
  TIniFile ini(settings.IniFileName);
  const std::string section = SettingsSection(settings.InstanceNumber);
  // A missing section is not created; the result is then false, as it is when the write fails.
  return ini.SectionExists(section) && ini.WriteInteger(section, "RecoveryMode", 1);
}

void ResetRecoveryMode(const Settings& settings) {
  TIniFile ini(settings.IniFileName);
  const std::string section = SettingsSection(settings.InstanceNumber);
  // The outcome of the write is not reported to the caller.
  if (ini.SectionExists(section)) ini.WriteInteger(section, "RecoveryMode", 0);
}

// Instance number, remote end and database together form the name, as in "1|host:4000|db"; the
// local address and port play no part.
std::string MakeInstanceMutexName(const Settings& settings) {
  // The name is written into the lock file: a URI's password stays out of it.
  std::string name = std::to_string(settings.InstanceNumber) + "|" + settings.RemoteAddr + ":" +
                     settings.RemotePort + "|" + LoggableDatabaseName(settings.DBFile);
  return NativePath(name);
}

}  // namespace tracer

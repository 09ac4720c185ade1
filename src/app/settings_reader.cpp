#include "app/settings_reader.h"

#include <sys/stat.h>

#include <cstdint>

#include "log/write_log.h"
#include "platform/ini_file.h"
#include "platform/local_ip.h"
#include "platform/program_dir.h"
#include "platform/settings.h"

namespace tracer {

namespace {

// An integer setting that must lie in [low, high]: a value that is present but not such an
// integer is named in a forced log line (file, section, key, value) and the default is used.
int32_t ReadBoundedInteger(const TIniFile& ini, const std::string& section, const char* key,
                           int32_t def, int32_t low, int32_t high) {
  const std::string text = ini.ReadString(section, key, "");
  if (text.empty()) return def;
  // A text that is not an integer reads as INT32_MIN, below every range used here.
  const int32_t value = ini.ReadInteger(section, key, INT32_MIN);
  if (value >= low && value <= high) return value;
  WriteLog("ReadSettings:: " + IniFileName + " [" + section + "] " + key + "=" + text +
               " is not a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + "; using " + std::to_string(def),
           true, true);
  return def;
}

// A database password in a file that every user of the host may read is worth one loud line.
void WarnIfPasswordReadable() {
  struct stat info {};
  if (DBPass.empty() || ::stat(IniFileName.c_str(), &info) != 0) return;
  if ((info.st_mode & S_IROTH) == 0) return;
  WriteLog("ReadSettings:: " + IniFileName +
               " holds DBPass and every user of this host can read it; make it readable by the "
               "service only (chmod o-r " +
               IniFileName + ")",
           true, true);
}

}  // namespace

std::string SettingsSection() {
  return "Tracer" + std::to_string(InstanceNumber);
}

int ReadSettings() {
  const TIniFile ini(IniFileName);
  const std::string section = SettingsSection();
  if (!ini.SectionExists(section)) {
    WriteLog("ReadSettings:: FAIL", true, false);
    return -1;
  }
  RecoveryMode = ini.ReadInteger(section, "RecoveryMode", RecoveryMode);
  DBFile = ini.ReadString(section, "DBFile", DBFile);
  DBUser = ini.ReadString(section, "DBUser", DBUser);
  DBPass = ini.ReadString(section, "DBPass", DBPass);
  DBLang = ini.ReadString(section, "DBLang", DBLang);
  DBTime = ini.ReadInteger(section, "DBTime", DBTime);
  Protocol = ini.ReadInteger(section, "Protocol", Protocol);
  RemoteAddr = ini.ReadString(section, "RemoteAddr", RemoteAddr);
  RemotePort = ini.ReadString(section, "RemotePort", RemotePort);
  LocalAddr = ini.ReadString(section, "LocalAddr", GetLocalIP());
  LocalPort = ini.ReadString(section, "LocalPort", LocalPort);
  ActiveMessages = ini.ReadString(section, "ActiveMessages", "") + ",";
  HttpListen = ini.ReadString(section, "HttpListen", HttpListen);
  HttpToken = ini.ReadString(section, "HttpToken", HttpToken);
  HttpTokenAll = ReadBoundedInteger(ini, section, "HttpTokenAll", HttpTokenAll ? 1 : 0, 0, 1) == 1;
  HttpInsecure = ReadBoundedInteger(ini, section, "HttpInsecure", HttpInsecure ? 1 : 0, 0, 1) == 1;
  HttpMaskDigits = ReadBoundedInteger(ini, section, "HttpMaskDigits", HttpMaskDigits, 0, 64);
  HttpMaxConnections =
      ReadBoundedInteger(ini, section, "HttpMaxConnections", HttpMaxConnections, 1, 1024);
  RetentionDays = ReadBoundedInteger(ini, section, "RetentionDays", RetentionDays, 0, 36500);
  LogKeepDays = ReadBoundedInteger(ini, section, "LogKeepDays", LogKeepDays, 0, 36500);
  CommitRows = ReadBoundedInteger(ini, section, "CommitRows", CommitRows, 1, 1000000);
  CommitMs = ReadBoundedInteger(ini, section, "CommitMs", CommitMs, 0, 3600000);
  JournalDir = ini.ReadString(section, "JournalDir", JournalDir);
  JournalLimitMB = ReadBoundedInteger(ini, section, "JournalLimitMB", JournalLimitMB, 1, 1048576);
  JournalSyncMs = ReadBoundedInteger(ini, section, "JournalSyncMs", JournalSyncMs, 1, 60000);
  DbTimeoutS = ReadBoundedInteger(ini, section, "DbTimeoutS", DbTimeoutS, 1, 3600);
  WarnIfPasswordReadable();
  WriteLog("ReadSettings:: OK", true, false);
  return 0;
}

bool MarkRecoveryMode() {
  TIniFile ini(IniFileName);
  return ini.SectionExists(SettingsSection()) &&
         ini.WriteInteger(SettingsSection(), "RecoveryMode", 1);
}

void ResetRecoveryMode() {
  TIniFile ini(IniFileName);
  if (ini.SectionExists(SettingsSection())) ini.WriteInteger(SettingsSection(), "RecoveryMode", 0);
}

std::string MakeInstanceMutexName() {
  std::string name =
      std::to_string(InstanceNumber) + "|" + RemoteAddr + ":" + RemotePort + "|" + DBFile;
  return NativePath(name);
}

}  // namespace tracer

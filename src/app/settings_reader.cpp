#include "app/settings_reader.h"

#include "log/write_log.h"
#include "platform/ini_file.h"
#include "platform/local_ip.h"
#include "platform/program_dir.h"
#include "platform/settings.h"

namespace tracer {

std::string SettingsSection() { return "Tracer" + std::to_string(InstanceNumber); }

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
  RetentionDays = ini.ReadInteger(section, "RetentionDays", RetentionDays);
  LogKeepDays = ini.ReadInteger(section, "LogKeepDays", LogKeepDays);
  WriteLog("ReadSettings:: OK", true, false);
  return 0;
}

bool MarkRecoveryMode() {
  TIniFile ini(IniFileName);
  return ini.SectionExists(SettingsSection()) && ini.WriteInteger(SettingsSection(), "RecoveryMode", 1);
}

void ResetRecoveryMode() {
  TIniFile ini(IniFileName);
  if (ini.SectionExists(SettingsSection())) ini.WriteInteger(SettingsSection(), "RecoveryMode", 0);
}

std::string MakeInstanceMutexName() {
  std::string name = std::to_string(InstanceNumber) + "|" + RemoteAddr + ":" + RemotePort + "|" + DBFile;
  return NativePath(name);
}

}  // namespace tracer

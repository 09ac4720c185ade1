/*
 * Defines settings as namespace-level variables that start at their defaults, and one function
 * that puts them back to those values. The variables are plain globals without locking, so a reset
 * must not run while another thread reads them.
 */
#include "platform/settings.h"

namespace tracer {

int32_t InstanceNumber = 0;
bool SettingsValid = false;
std::string IniFileName;

int32_t RecoveryMode = 0;
std::string DBFile;
std::string DBUser = "SYSDBA";
std::string DBPass;
std::string DBLang = "WIN1251";
int32_t DBTime = 0;
int32_t Protocol = kProtocolAll;
std::string RemoteAddr;
// Ports are kept as text, so their default is the string "0" rather than an empty one.
std::string RemotePort = "0";
std::string LocalAddr;
std::string LocalPort = "0";
std::string ActiveMessages;
std::string HttpListen;
std::string HttpToken;
bool HttpTokenAll = false;
bool HttpInsecure = false;
int32_t HttpMaskDigits = 0;
int32_t HttpMaxConnections = kDefaultHttpMaxConnections;
int32_t RetentionDays = 0;
int32_t LogKeepDays = 30;
int32_t CommitRows = kDefaultCommitRows;
int32_t CommitMs = kDefaultCommitMs;
std::string JournalDir;
int32_t JournalLimitMB = kDefaultJournalLimitMB;
int32_t JournalSyncMs = kDefaultJournalSyncMs;
int32_t DbTimeoutS = kDefaultDbTimeoutS;

// The defaults are written out a second time here, so a changed initial value above, such as the
// 30 of LogKeepDays, must be changed in both places. IniFileName keeps its value across a reset.
void ResetSettingsToDefaults() {
  InstanceNumber = 0;
  SettingsValid = false;
  RecoveryMode = 0;
  DBFile.clear();
  DBUser = "SYSDBA";
  DBPass.clear();
  DBLang = "WIN1251";
  DBTime = 0;
  Protocol = kProtocolAll;
  RemoteAddr.clear();
  RemotePort = "0";
  LocalAddr.clear();
  LocalPort = "0";
  ActiveMessages.clear();
  HttpListen.clear();
  HttpToken.clear();
  HttpTokenAll = false;
  HttpInsecure = false;
  HttpMaskDigits = 0;
  HttpMaxConnections = kDefaultHttpMaxConnections;
  RetentionDays = 0;
  LogKeepDays = 30;
  CommitRows = kDefaultCommitRows;
  CommitMs = kDefaultCommitMs;
  JournalDir.clear();
  JournalLimitMB = kDefaultJournalLimitMB;
  JournalSyncMs = kDefaultJournalSyncMs;
  DbTimeoutS = kDefaultDbTimeoutS;
}

}  // namespace tracer

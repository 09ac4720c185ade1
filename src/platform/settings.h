// The settings of this instance, named after their keys in the settings file. Written once at
// start-up, before any other thread exists, and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace tracer {

inline constexpr int32_t kProtocolAll = 2147483647;

extern int32_t InstanceNumber;
extern bool SettingsValid;
extern std::string IniFileName;

extern int32_t RecoveryMode;
extern std::string DBFile;
extern std::string DBUser;
extern std::string DBPass;
extern std::string DBLang;
extern int32_t DBTime;
extern int32_t Protocol;
extern std::string RemoteAddr;
extern std::string RemotePort;
extern std::string LocalAddr;
extern std::string LocalPort;
extern std::string ActiveMessages;  // the configured list with one ',' appended
extern std::string HttpListen;      // ADDRESS:PORT of the metrics and status endpoint; empty = off
// Access to the endpoint: the file holding its token (empty: none), whether /healthz and /metrics
// need it too, whether a listen address off this host may go without it, how many trailing
// characters of a number the page shows (0 = all) and how many connections it serves at a time.
inline constexpr int32_t kDefaultHttpMaxConnections = 64;
extern std::string HttpToken;
extern bool HttpTokenAll;
extern bool HttpInsecure;
extern int32_t HttpMaskDigits;
extern int32_t HttpMaxConnections;
extern int32_t RetentionDays;  // rows older than this many days are deleted; 0 keeps all
extern int32_t LogKeepDays;    // day folders of Logs/ older than this are removed; 0 keeps all
// Group commit of stored rows: a batch is committed after CommitRows rows, CommitMs milliseconds
// after its first row, or as soon as no frame is waiting. CommitRows=1 commits every row alone.
inline constexpr int32_t kDefaultCommitRows = 2000;
inline constexpr int32_t kDefaultCommitMs = 200;
extern int32_t CommitRows;
extern int32_t CommitMs;
// The frame journal: its folder (empty: Journal/<instance> in the program directory), its size
// limit in MiB and how often appends are made durable.
inline constexpr int32_t kDefaultJournalLimitMB = 2048;
inline constexpr int32_t kDefaultJournalSyncMs = 100;
extern std::string JournalDir;
extern int32_t JournalLimitMB;
extern int32_t JournalSyncMs;
// Longest time in seconds one database call (attach, statement, commit) may take before the
// database counts as unavailable and the call is cancelled.
inline constexpr int32_t kDefaultDbTimeoutS = 30;
extern int32_t DbTimeoutS;

// Puts every setting back to its value before the settings were read (tests start from here).
void ResetSettingsToDefaults();

}  // namespace tracer

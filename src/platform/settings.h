// The settings of one instance: read once at start from its section of the settings file
// (app/settings_reader.h) and then passed, as this one object or the part a component needs, to
// whoever uses them. Members are named after their keys in the settings file; the initial values
// are the defaults of keys that are absent.
#pragma once

#include <cstdint>
#include <string>

namespace tracer {

inline constexpr int32_t kProtocolAll = 2147483647;
inline constexpr int32_t kDefaultHttpMaxConnections = 64;
inline constexpr int32_t kDefaultCommitRows = 20000;
inline constexpr int32_t kDefaultCommitMs = 1000;
inline constexpr int32_t kDefaultStoreConnections = 1;
// More side connections than one can stop storing for good: each prepares its part of a batch
// while the others wait, and with a reader of the tables about, the engine's page locks of their
// prepared transactions and the batch's vote wait on each other.
inline constexpr int32_t kMaxStoreConnections = 2;
inline constexpr int32_t kDefaultJournalLimitMB = 2048;
inline constexpr int32_t kDefaultJournalSyncMs = 100;
inline constexpr int32_t kDefaultDbTimeoutS = 30;
inline constexpr int32_t kDefaultMaxOpenCalls = 1000000;
inline constexpr int32_t kDefaultKpiRoutes = 50;
inline constexpr int32_t kDefaultCallIdleHours = 24;

struct Settings {
  // Where they come from: the instance number of the command line and the settings file.
  int32_t InstanceNumber = 0;
  std::string IniFileName;
  // The section Tracer<InstanceNumber> exists and was read; without it the service runs idle.
  bool Valid = false;

  int32_t RecoveryMode = 0;  // the crash marker as found at start
  std::string DBFile;
  std::string DBUser = "SYSDBA";
  std::string DBPass;
  std::string DBLang = "WIN1251";
  int32_t DBTime = 0;
  int32_t Protocol = kProtocolAll;
  std::string RemoteAddr;
  std::string RemotePort = "0";
  std::string LocalAddr;
  std::string LocalPort = "0";
  std::string ActiveMessages;  // the configured list with one ',' appended
  std::string HttpListen;      // ADDRESS:PORT of the metrics and status endpoint; empty = off
  // Access to the endpoint: the file holding its token (empty: none), whether /healthz and
  // /metrics need it too, whether a listen address off this host may go without it, how many
  // trailing characters of a number the page shows (0 = all) and how many connections it serves
  // at a time.
  std::string HttpToken;
  bool HttpTokenAll = false;
  bool HttpInsecure = false;
  int32_t HttpMaskDigits = 0;
  int32_t HttpMaxConnections = kDefaultHttpMaxConnections;
  int32_t RetentionDays = 0;  // rows older than this many days are deleted; 0 keeps all
  int32_t LogKeepDays = 30;   // day folders of Logs/ older than this are removed; 0 keeps all
  // Group commit of stored rows: a batch is committed after CommitRows rows, CommitMs
  // milliseconds after its first row, or as soon as no frame is waiting. CommitRows=1 commits
  // every row alone.
  int32_t CommitRows = kDefaultCommitRows;
  int32_t CommitMs = kDefaultCommitMs;
  // Connections to the database that store the rows of one batch side by side (the message
  // tables shared out between them), committed together as one.
  int32_t StoreConnections = kDefaultStoreConnections;
  // The frame journal: its folder (empty: Journal/<instance> in the program directory), its size
  // limit in MiB and how often appends are made durable.
  std::string JournalDir;
  int32_t JournalLimitMB = kDefaultJournalLimitMB;
  int32_t JournalSyncMs = kDefaultJournalSyncMs;
  // Longest time in seconds one database call (attach, statement, commit) may take before the
  // database counts as unavailable and the call is cancelled.
  int32_t DbTimeoutS = kDefaultDbTimeoutS;
  int32_t DbCachePages = 4096;  // page buffers of the service's own Firebird connection
  // Calls: whether messages are joined to calls in TBCALLS, how many open calls memory holds at
  // most, and after how many hours without a message an open call leaves memory.
  bool Calls = true;
  int32_t MaxOpenCalls = kDefaultMaxOpenCalls;
  int32_t CallIdleHours = kDefaultCallIdleHours;
  // Routes with KPI figures of their own in the metrics and on the status page; the calls of
  // other routes count under the route "other".
  int32_t KpiRoutes = kDefaultKpiRoutes;
};

}  // namespace tracer

// The service's counters, gauges and histograms: a Registry that the app creates and hands to the
// link's handlers, the worker, the store and the housekeeping thread, which record into it, and to
// the HTTP endpoint, which reads it. Recording never blocks: counters are atomics, per-table
// counters live in a fixed open-addressed table claimed with compare-and-swap, and the list of
// recent records is skipped when a reader holds it; only the route KPIs take a lock, once per
// committed batch (never on the frame path), held by a reader while it copies them.
// Readers take a consistent-enough snapshot (each value read atomically on its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/route_kpis.h"

namespace tracer::metrics {

// Frame families by the header's SystemType.
enum class System { SS7, ISDN, Other };
inline constexpr size_t kSystems = 3;
std::string_view SystemName(System system);  // "ss7", "isdn", "other"
System SystemOf(uint8_t system_type);

// Why a frame from the link never became a row.
// JournalFull: the journal's size limit; JournalDiskFull: no room on the journal's disk;
// JournalWriteError: any other error writing the journal.
enum class DropReason {
  Paused,
  Short,
  NotRegistered,
  JournalFull,
  JournalDiskFull,
  JournalWriteError
};
inline constexpr size_t kDropReasons = 6;
// "paused", "short", "not_registered", "journal_full", "journal_disk_full", "journal_write_error"
std::string_view DropReasonName(DropReason reason);

// Calls (TBCALLS) by protocol and by how they ended; the names are the call table's values.
inline constexpr std::string_view kCallProtocols[] = {"ISUP", "Q931"};
inline constexpr std::string_view kCallOutcomes[] = {
    "ANSWERED", "BUSY", "NOANSWER", "REJECTED", "FAILED", "CANCELLED", "RESET"};
inline constexpr size_t kCallProtocolCount = std::size(kCallProtocols);
inline constexpr size_t kCallOutcomeCount = std::size(kCallOutcomes);

// The last stored records, newest last.
struct RecentRecord {
  std::string table;
  std::string time;    // receive time of the frame (its LocalTime), "YYYY-MM-DD HH:NN:SS.ZZZ"
  std::string key;     // "CIC 12" or "CR 0x1a2b"; empty when the message has neither
  std::string digits;  // called party digits, else calling party digits
};
inline constexpr size_t kRecentRecords = 20;

// ---- what a reader sees ----------------------------------------------------------------------

// Upper bounds of the commit-latency buckets in seconds, and of the rows-per-commit buckets.
inline constexpr double kLatencyBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                            0.05,   0.1,   0.25,   0.5,   1,    2.5};
inline constexpr double kRowsBounds[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
inline constexpr size_t kBuckets = std::size(kLatencyBounds);
static_assert(std::size(kRowsBounds) == kBuckets);

struct HistogramSnapshot {
  uint64_t buckets[kBuckets + 1] = {};  // per bucket (not cumulative); the last is +Inf
  uint64_t count = 0;
  double sum = 0;
};

struct TableSnapshot {
  std::string table;
  uint64_t stored = 0;
  uint64_t rejected = 0;
  uint64_t deleted = 0;
};

struct Snapshot {
  uint64_t frames_received[kSystems] = {};
  uint64_t frames_decoded[kSystems] = {};
  uint64_t decode_errors[kSystems] = {};
  uint64_t frames_dropped[kDropReasons] = {};
  std::vector<TableSnapshot> tables;  // sorted by name
  uint64_t rows_stored = 0;           // sums over the tables
  uint64_t rows_rejected = 0;
  HistogramSnapshot commit_latency;  // seconds
  HistogramSnapshot commit_rows;
  uint64_t backlog_frames = 0;
  uint64_t backlog_bytes = 0;
  double backlog_oldest_age = 0;  // seconds
  bool link_connected = false;
  uint64_t link_connects = 0;
  uint64_t link_reconnects = 0;  // connections after the first
  std::string link_last_reason;
  bool database_connected = false;
  uint64_t database_reconnects = 0;  // connections opened after the first
  std::string database_last_reason;
  bool database_available = true;
  std::string database_unavailable_reason;
  bool frames_dropping = false;
  std::string frames_dropping_reason;
  int32_t controller_id = -1;
  std::string controller;
  std::string status;
  double start_time = 0;  // Unix seconds
  std::string version;
  uint64_t retention_runs = 0;
  uint64_t retention_errors = 0;
  uint64_t rows_deleted = 0;
  uint64_t log_days_removed = 0;
  std::vector<RecentRecord> recent;  // oldest first
  // Calls whose end was seen and committed, by protocol and outcome (kCallProtocols,
  // kCallOutcomes), and the open calls held in memory by protocol.
  uint64_t calls_ended[kCallProtocolCount][kCallOutcomeCount] = {};
  uint64_t calls_open[kCallProtocolCount] = {};
  // Per-route KPIs of the calls whose end was committed (see route_kpis.h); empty when read
  // with RouteFigures::Without.
  std::vector<RouteSnapshot> routes;
};

enum class RouteFigures { With, Without };

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // ---- recording (any thread, never blocks) --------------------------------------------------

  void FrameReceived(System system);  // a signalling frame accepted from the link
  void FrameDropped(DropReason reason);
  void FrameDecoded(System system);
  void DecodeError(System system);
  void RowStored(std::string_view table);                   // one row of TBMES_<table> written
  void RowRejected(std::string_view table);                 // a row the database refused
  void RowsDeleted(std::string_view table, uint64_t rows);  // removed by retention

  // One committed transaction: its commit latency and the rows it carried.
  void ObserveCommit(std::chrono::nanoseconds latency, uint32_t rows);

  // The frames waiting between the link and the worker: count, bytes, and when the oldest of
  // them arrived (wall clock, milliseconds since the Unix epoch; ignored when frames is 0).
  void SetBacklog(uint64_t frames, uint64_t bytes, int64_t oldest_unix_ms);

  void LinkConnected();
  void LinkDisconnected(std::string_view reason);
  void DatabaseConnected();                    // a connection was opened
  void DatabaseDown(std::string_view reason);  // opening failed or the connection died
  // The worker's view of the database: unavailable (with why) while it cannot store, hung calls
  // included, even when a connection is open.
  void SetDatabaseAvailable(bool available, std::string_view reason);
  // Frames from the link are being turned away now (journal full, disk error), with why.
  void SetFramesDropping(bool dropping, std::string_view reason);
  void SetController(int32_t id, std::string_view text);
  void SetStatus(std::string_view text);
  void RetentionRun(bool ok);
  void LogDaysRemoved(uint64_t days);
  // A stored record for the list of the last kRecentRecords; skipped while a reader holds it.
  void RecordStored(RecentRecord record);
  // A call whose end was committed (counted once per call); names as in kCallProtocols and
  // kCallOutcomes, others are not counted.
  void CallEnded(std::string_view protocol, std::string_view outcome);
  void SetOpenCalls(std::string_view protocol, uint64_t open);
  // The calls of a committed batch whose outcome became final, for the per-route KPIs; and how
  // many routes get figures of their own (KpiRoutes).
  void RouteCallsEnded(std::span<const RouteCall> calls);
  void SetKpiRoutes(size_t routes);

  // ---- reading (any thread) ------------------------------------------------------------------

  // The route figures take the last hour's post-dial delays to compute: readers that do not
  // show them leave them out.
  Snapshot Read(RouteFigures routes = RouteFigures::With) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tracer::metrics

/*
 * Counts what the process does and copies the figures into a Snapshot on request. Counters and
 * gauges are atomics in State, so counting a frame takes no lock; per-table counters are found
 * through a fixed hash table. Texts, route figures and recent records each have their own mutex,
 * and Read takes these one after another, not nested. Read does not stop the writers, so figures
 * in one snapshot may be some events apart.
 */
#include "metrics/metrics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#ifndef TRACER_VERSION
#define TRACER_VERSION "unknown"
#endif

namespace tracer::metrics {

namespace {

using Counter = std::atomic<uint64_t>;

// Relaxed order is enough because a counter publishes no other data; each addition still counts
// exactly once.
void Add(Counter& counter, uint64_t n = 1) {
  counter.fetch_add(n, std::memory_order_relaxed);
}
uint64_t Get(const Counter& counter) {
  return counter.load(std::memory_order_relaxed);
}

// Histogram over fixed bounds; observations are integers in units of `unit` (ns or rows).
class Histogram {
 public:
  // The bounds are kept by pointer: the array must outlive the histogram and hold kBuckets rising
  // values.
  Histogram(const double* bounds, double unit) : bounds_(bounds), unit_(unit) {}
  void Observe(uint64_t value) {
    const double scaled = static_cast<double>(value) / unit_;
    // A value equal to a bound belongs to that bound's bucket: with bounds starting 1, 5, 10, the
    // value 5 goes to index 1 and 6 to index 2. Buckets are not cumulative.
    size_t bucket = 0;
    while (bucket < kBuckets && scaled > bounds_[bucket]) ++bucket;
    Add(buckets_[bucket]);
    Add(count_);
    // The sum stays an integer in the raw unit and is divided only in Read, so no rounding builds
    // up over many observations.
    Add(sum_, value);
  }
  HistogramSnapshot Read() const {
    HistogramSnapshot s;
    // Observe adds to bucket, count and sum one after another, so a reading taken in between may
    // show a bucket total that differs from count.
    for (size_t i = 0; i <= kBuckets; ++i) s.buckets[i] = Get(buckets_[i]);
    s.count = Get(count_);
    s.sum = static_cast<double>(Get(sum_)) / unit_;
    return s;
  }
  void Reset() {
    for (Counter& b : buckets_) b.store(0);
    count_.store(0);
    sum_.store(0);
  }

 private:
  const double* bounds_;
  double unit_;
  // The extra last bucket takes the values above the highest bound.
  std::array<Counter, kBuckets + 1> buckets_{};
  Counter count_{0};
  Counter sum_{0};
};

// Per-table counters in an open-addressed table: a slot is claimed once (empty -> claiming ->
// ready) and then only its counters change, so lookups never lock.
struct TableSlot {
  static constexpr size_t kNameCapacity = 63;  // table identifiers are far shorter
  std::atomic<uint32_t> state{0};              // 0 empty, 1 being claimed, 2 ready
  uint8_t length = 0;
  char name[kNameCapacity + 1] = {};
  Counter stored{0};
  Counter rejected{0};
  Counter deleted{0};
  // Valid only once state was seen as 2 with an acquire load; before that another thread may still
  // be writing the name.
  std::string_view Name() const { return {name, length}; }
};

// The power of two lets Slot wrap its index with a mask.
constexpr size_t kTableSlots = 1024;  // a power of two, well above the catalogues' message count

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  // The cast keeps bytes from 0x80 up from being sign-extended over the upper bits of the hash.
  // The multiplication wraps at 64 bits, which is well defined for unsigned types.
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct Registry::State {
  std::array<Counter, kSystems> received{};
  std::array<Counter, kSystems> decoded{};
  std::array<Counter, kSystems> decode_errors{};
  std::array<Counter, kDropReasons> dropped{};
  std::array<TableSlot, kTableSlots> tables{};
  Counter table_overflow{0};
  Histogram commit_latency{kLatencyBounds, 1e9};
  Histogram commit_rows{kRowsBounds, 1};
  Counter backlog_frames{0};
  Counter backlog_bytes{0};
  std::atomic<int64_t> backlog_oldest_ms{0};  // Unix milliseconds
  std::atomic<bool> link_connected{false};
  Counter link_connects{0};
  std::atomic<bool> database_connected{false};
  Counter database_connects{0};
  std::atomic<bool> database_available{true};
  std::atomic<bool> frames_dropping{false};
  std::atomic<int32_t> controller_id{-1};
  Counter retention_runs{0};
  Counter retention_errors{0};
  Counter log_days_removed{0};
  std::array<std::array<Counter, kCallOutcomeCount>, kCallProtocolCount> calls_ended{};
  std::array<Counter, kCallProtocolCount> calls_open{};
  std::atomic<double> start_time{UnixNow()};

  mutable std::mutex text_lock;  // the texts below change rarely, never on the frame path
  std::string link_last_reason;
  std::string database_last_reason;
  std::string database_unavailable_reason;
  std::string frames_dropping_reason;
  std::string controller;
  std::string status;

  // Taken by the worker once per committed batch with ended calls, and by readers.
  mutable std::mutex routes_lock;
  RouteKpis routes;

  mutable std::mutex recent_lock;  // writers skip the record when a reader holds it
  std::deque<RecentRecord> recent;

  // Finds the table's slot or claims a free one, trying the slots one by one from the hash.
  // Returns null, and counts the miss, when all slots belong to other names. Slots are not given
  // back, so a returned pointer stays good as long as the State.
  TableSlot* Slot(std::string_view table) {
    // Cut before hashing, so a long name finds the same slot each time. Names that agree in their
    // first 63 bytes share one set of counters.
    if (table.size() > TableSlot::kNameCapacity) table = table.substr(0, TableSlot::kNameCapacity);
    const size_t start = Fnv1a(table);
    for (size_t probe = 0; probe < kTableSlots; ++probe) {
      // Wraps at the end: a start at index 1023 goes on with 0, then 1.
      TableSlot& slot = tables[(start + probe) & (kTableSlots - 1)];
      uint32_t state = slot.state.load(std::memory_order_acquire);
      if (state == 0) {
        // One thread wins the claim. For a loser the exchange puts the current state, 1 or 2, into
        // state, so it waits below and then compares names: the winner may have claimed the slot
        // for the same table.
        if (slot.state.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
          std::memcpy(slot.name, table.data(), table.size());
          slot.length = static_cast<uint8_t>(table.size());
          // The release store comes after name and length, so a thread that reads 2 with acquire
          // sees both complete.
          slot.state.store(2, std::memory_order_release);
          return &slot;
        }
      }
      while (state == 1) state = slot.state.load(std::memory_order_acquire);  // a claim in flight
      // Another name in a ready slot is a collision, and the search goes on with the next slot.
      if (state == 2 && slot.Name() == table) return &slot;
    }
    Add(table_overflow);
    return nullptr;
  }

  void SetText(std::string& field, std::string_view text) {
    std::lock_guard guard(text_lock);
    field.assign(text);
  }
};

Registry::Registry() : state_(std::make_unique<State>()) {}
Registry::~Registry() = default;

std::string_view SystemName(System system) {
  switch (system) {
    case System::SS7:
      return "ss7";
    case System::ISDN:
      return "isdn";
    case System::Other:
      break;
  }
  return "other";
}

System SystemOf(uint8_t system_type) {
  // Types other than 1 and 2 are counted as Other, so no frame is left out.
  return system_type == 1 ? System::SS7 : system_type == 2 ? System::ISDN : System::Other;
}

std::string_view DropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::Paused:
      return "paused";
    case DropReason::Short:
      return "short";
    case DropReason::NotRegistered:
      return "not_registered";
    case DropReason::JournalFull:
      return "journal_full";
    case DropReason::JournalDiskFull:
      return "journal_disk_full";
    case DropReason::JournalWriteError:
      break;
  }
  return "journal_write_error";
}

void Registry::FrameReceived(System system) {
  // The value is used as an index without a check, so it must be an enumerator below kSystems.
  Add(state_->received[static_cast<size_t>(system)]);
}
void Registry::FrameDropped(DropReason reason) {
  Add(state_->dropped[static_cast<size_t>(reason)]);
}
void Registry::FrameDecoded(System system) {
  Add(state_->decoded[static_cast<size_t>(system)]);
}
void Registry::DecodeError(System system) {
  Add(state_->decode_errors[static_cast<size_t>(system)]);
}

namespace {
template <size_t N>
size_t IndexOf(const std::string_view (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  // N, one past the last index, means not found; callers compare with the array size before they
  // index.
  return N;
}
}  // namespace

void Registry::CallEnded(std::string_view protocol, std::string_view outcome) {
  const size_t p = IndexOf(kCallProtocols, protocol);
  const size_t o = IndexOf(kCallOutcomes, outcome);
  // An unknown protocol or outcome is ignored rather than counted under a wrong name.
  if (p < kCallProtocolCount && o < kCallOutcomeCount) Add(state_->calls_ended[p][o]);
}

void Registry::SetOpenCalls(std::string_view protocol, uint64_t open) {
  const size_t p = IndexOf(kCallProtocols, protocol);
  // A gauge: the new number replaces the old one instead of adding to it.
  if (p < kCallProtocolCount) state_->calls_open[p].store(open, std::memory_order_relaxed);
}

void Registry::RowStored(std::string_view table) {
  // Slot returns null when the table is full, and the row then has no counter of its own.
  if (TableSlot* slot = state_->Slot(table)) Add(slot->stored);
}
void Registry::RowRejected(std::string_view table) {
  if (TableSlot* slot = state_->Slot(table)) Add(slot->rejected);
}
void Registry::RowsDeleted(std::string_view table, uint64_t rows) {
  if (TableSlot* slot = state_->Slot(table)) Add(slot->deleted, rows);
}

void Registry::ObserveCommit(std::chrono::nanoseconds latency, uint32_t rows) {
  // A negative duration counts as 0; cast to unsigned it would become a huge latency and spoil the
  // sum.
  state_->commit_latency.Observe(static_cast<uint64_t>(std::max<int64_t>(latency.count(), 0)));
  state_->commit_rows.Observe(rows);
}

void Registry::SetBacklog(uint64_t frames, uint64_t bytes, int64_t oldest_unix_ms) {
  State& r = *state_;
  r.backlog_frames.store(frames, std::memory_order_relaxed);
  r.backlog_bytes.store(bytes, std::memory_order_relaxed);
  // An empty backlog has no oldest frame, whatever the caller passed; 0 stands for none.
  r.backlog_oldest_ms.store(frames > 0 ? oldest_unix_ms : 0, std::memory_order_relaxed);
}

void Registry::LinkConnected() {
  state_->link_connected.store(true);
  Add(state_->link_connects);
}
void Registry::LinkDisconnected(std::string_view reason) {
  state_->link_connected.store(false);
  // Kept after the next connect, so a snapshot can show the last reason while the link is up.
  state_->SetText(state_->link_last_reason, reason);
}
void Registry::DatabaseConnected() {
  state_->database_connected.store(true);
  Add(state_->database_connects);
}
void Registry::DatabaseDown(std::string_view reason) {
  state_->database_connected.store(false);
  state_->SetText(state_->database_last_reason, reason);
}
void Registry::SetDatabaseAvailable(bool available, std::string_view reason) {
  // The text is set before the flag, and Read loads the flag before the texts. A snapshot that
  // shows the database unavailable therefore has the reason, unless the state changes again in
  // between.
  state_->SetText(state_->database_unavailable_reason, available ? std::string_view() : reason);
  state_->database_available.store(available);
}
void Registry::SetFramesDropping(bool dropping, std::string_view reason) {
  state_->SetText(state_->frames_dropping_reason, dropping ? reason : std::string_view());
  state_->frames_dropping.store(dropping);
}
void Registry::SetController(int32_t id, std::string_view text) {
  state_->controller_id.store(id);
  state_->SetText(state_->controller, text);
}
void Registry::SetStatus(std::string_view text) {
  state_->SetText(state_->status, text);
}
void Registry::RetentionRun(bool ok) {
  Add(state_->retention_runs);
  if (!ok) Add(state_->retention_errors);
}
void Registry::LogDaysRemoved(uint64_t days) {
  Add(state_->log_days_removed, days);
}

void Registry::RecordStored(RecentRecord record) {
  State& r = *state_;
  // The writer does not wait: while a reader copies the list or another writer adds to it, this
  // record is left out.
  std::unique_lock lock(r.recent_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // The oldest record makes room before the new one is added, so the list does not grow past
  // kRecentRecords.
  if (r.recent.size() == kRecentRecords) r.recent.pop_front();
  r.recent.push_back(std::move(record));
}

namespace {

// The steady clock does not jump when the system time is set, so minutes passed to the route
// figures do not run backwards.
int64_t SteadyMinute() {
  return std::chrono::duration_cast<std::chrono::minutes>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Registry::RouteCallsEnded(std::span<const RouteCall> calls) {
  if (calls.empty()) return;
  // One minute for the whole batch, read before the lock so that the lock is held only for
  // recording.
  const int64_t minute = SteadyMinute();
  std::lock_guard guard(state_->routes_lock);
  for (const RouteCall& call : calls) state_->routes.Record(call, minute);
}

void Registry::SetKpiRoutes(size_t routes) {
  std::lock_guard guard(state_->routes_lock);
  state_->routes.SetMaxRoutes(routes);
}

Snapshot Registry::Read(RouteFigures routes) const {
  const State& r = *state_;
  Snapshot s;
  for (size_t i = 0; i < kSystems; ++i) {
    s.frames_received[i] = Get(r.received[i]);
    s.frames_decoded[i] = Get(r.decoded[i]);
    s.decode_errors[i] = Get(r.decode_errors[i]);
  }
  for (size_t i = 0; i < kDropReasons; ++i) s.frames_dropped[i] = Get(r.dropped[i]);
  for (size_t p = 0; p < kCallProtocolCount; ++p) {
    s.calls_open[p] = Get(r.calls_open[p]);
    for (size_t o = 0; o < kCallOutcomeCount; ++o) s.calls_ended[p][o] = Get(r.calls_ended[p][o]);
  }
  for (const TableSlot& slot : r.tables) {
    // A slot still being claimed has no readable name yet; it appears in a later snapshot.
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    TableSnapshot t{std::string(slot.Name()), Get(slot.stored), Get(slot.rejected),
                    Get(slot.deleted)};
    // The totals are summed from the same values that go into the list, so they agree with it even
    // while counters move.
    s.rows_stored += t.stored;
    s.rows_rejected += t.rejected;
    s.rows_deleted += t.deleted;
    s.tables.push_back(std::move(t));
  }
  // Slots lie in hash order; sorting by name gives readers a stable order.
  std::sort(s.tables.begin(), s.tables.end(),
            [](const TableSnapshot& a, const TableSnapshot& b) { return a.table < b.table; });
  s.commit_latency = r.commit_latency.Read();
  s.commit_rows = r.commit_rows.Read();
  s.backlog_frames = Get(r.backlog_frames);
  s.backlog_bytes = Get(r.backlog_bytes);
  const int64_t oldest = r.backlog_oldest_ms.load(std::memory_order_relaxed);
  // The stored time is in milliseconds: 1700000000000 is 1700000000 s, so at 1700000002.5 the age
  // is 2.5 s. A system clock set back would make it negative, hence the floor of 0.
  if (s.backlog_frames > 0 && oldest != 0)
    s.backlog_oldest_age = std::max(0.0, UnixNow() - static_cast<double>(oldest) / 1e3);
  s.link_connected = r.link_connected.load();
  s.link_connects = Get(r.link_connects);
  // The first connect is not a reconnect: 3 connects give 2. The test for 0 keeps the unsigned
  // subtraction from wrapping.
  s.link_reconnects = s.link_connects > 0 ? s.link_connects - 1 : 0;
  s.database_connected = r.database_connected.load();
  s.database_available = r.database_available.load();
  s.frames_dropping = r.frames_dropping.load();
  const uint64_t db_connects = Get(r.database_connects);
  s.database_reconnects = db_connects > 0 ? db_connects - 1 : 0;
  s.controller_id = r.controller_id.load();
  s.start_time = r.start_time.load();
  s.version = TRACER_VERSION;
  s.retention_runs = Get(r.retention_runs);
  s.retention_errors = Get(r.retention_errors);
  s.log_days_removed = Get(r.log_days_removed);
  {
    // One lock for all the texts, so none is read while half assigned.
    std::lock_guard guard(r.text_lock);
    s.link_last_reason = r.link_last_reason;
    s.database_last_reason = r.database_last_reason;
    s.database_unavailable_reason = r.database_unavailable_reason;
    s.frames_dropping_reason = r.frames_dropping_reason;
    s.controller = r.controller;
    s.status = r.status;
  }
  {
    std::lock_guard guard(r.recent_lock);
    // Records that arrive during this copy are skipped by RecordStored.
    s.recent.assign(r.recent.begin(), r.recent.end());
  }
  if (routes == RouteFigures::With) {
    // Only Collect needs the lock. Finish works on the collected data after it is released, so the
    // worker recording ended calls does not wait for it.
    std::vector<RouteKpis::Collected> collected;
    {
      std::lock_guard guard(r.routes_lock);
      collected = r.routes.Collect(SteadyMinute());
    }
    s.routes = RouteKpis::Finish(std::move(collected));
  }
  return s;
}

}  // namespace tracer::metrics

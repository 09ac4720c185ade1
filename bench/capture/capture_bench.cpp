// The worker fed from another thread: frames per second decoded into records (no table active),
// rows per second stored with a commit per row and with group commit (calls off and on), and the
// memory a queued frame costs.
// Needs tracer-schema in the program directory to create its database.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "capture/capture.h"
#include "common/date_time.h"
#include "common/hex_string.h"
#include "decode/frame_decoder.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/settings.h"
#include "store/firebird_store.h"
#include "traffic_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace tracer;

std::vector<uint8_t> Bytes(const char* hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.Data.begin(), h.Data.end()};
}

// A call's worth of frames: IAM with optional parameters, ACM, REL, a Q.931 SETUP.
const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = {
      Bytes("01 00 00 00 00 00 01 03 00 C5 00 00 00 01 A9 00 01 10 20 01 0A 00 02 0A 08 03 10 26 "
            "18 85 03 25 F8 0A "
            "08 83 13 98 26 48 22 46 19 FE 01 00 1D 03 80 90 A3 31 02 00 5A 3D 01 1E 03 04 7D 02 "
            "91 81 39 06 FE D0 "
            "31 C0 3D C0 00"),
      Bytes("01 01 E8 03 00 00 01 03 00 C5 00 04 00 00 A9 00 06 00 00 00"),
      Bytes("01 00 A0 0F 00 00 01 03 00 C5 00 00 00 01 A9 00 0C 02 00 02 80 90"),
      Bytes("01 01 10 00 00 00 02 07 00 08 02 00 05 05 04 03 80 90 A3 18 03 A9 83 81 6C 06 21 83 "
            "35 35 35 31 70 05 "
            "81 34 33 32 31"),
  };
  return frames;
}

// The settings every benchmark here runs on, as the service would read them.
Settings& BenchSettings() {
  static Settings settings;
  return settings;
}

// The figures of every benchmark here.
metrics::Registry& BenchMetrics() {
  static metrics::Registry registry;
  return registry;
}

// CPU time of the whole process (every thread, the embedded engine's included), user and system.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Which tables are stored by the stores made from here on.
void Activate(const std::string& active) {
  BenchSettings().ActiveMessages = active;
}

class BenchDatabase {
 public:
  BenchDatabase() {
    ::setenv("FIREBIRD", TRACER_DIST_DIR "/firebird", 0);
    dir_ = fs::temp_directory_path() / ("capture_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "bench.fdb").string();
    const std::string command = std::string("'") + TRACER_DIST_DIR + "/tracer-schema' create '" +
                                file_ + "' --controller 000000000000 127.0.0.1 bench >/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    if (const char* fw = std::getenv("BENCH_FORCED_WRITES");
        fw != nullptr && std::string(fw) == "off") {
      const std::string gfix = "gfix -write async -user SYSDBA '" + file_ + "'";
      if (std::system(gfix.c_str()) != 0) std::abort();
    }
    // BENCH_RAWFRAME=off: the message tables without RAWFRAME, as a database made before it
    // (to compare the cost of keeping the frames: time, and the file size after the run).
    if (const char* raw = std::getenv("BENCH_RAWFRAME");
        raw != nullptr && std::string(raw) == "off") {
      const std::string drop =
          "echo \"SET TERM ^ ; EXECUTE BLOCK AS DECLARE T VARCHAR(63); BEGIN FOR SELECT "
          "TRIM(RDB\\$RELATION_NAME) FROM RDB\\$RELATION_FIELDS WHERE RDB\\$FIELD_NAME = "
          "'RAWFRAME' "
          "INTO :T DO EXECUTE STATEMENT 'ALTER TABLE \\\"' || T || '\\\" DROP RAWFRAME'; END^\" | "
          "isql-fb -q -user SYSDBA '" +
          file_ + "' >/dev/null";
      if (std::system(drop.c_str()) != 0) std::abort();
    }
    decoder_ = std::make_shared<const decode::FrameDecoder>(
        decode::FrameDecoder::FromFolder(TRACER_DIST_DIR "/CFG/"));
    Settings& settings = BenchSettings();
    settings.DBFile = file_;
    settings.RemoteAddr = "127.0.0.1";
    settings.Protocol = 0;
    SetLogConfig({.level = settings.Protocol});
  }
  ~BenchDatabase() { fs::remove_all(dir_); }
  uintmax_t FileBytes() const { return fs::file_size(file_); }
  std::shared_ptr<const decode::FrameDecoder> Decoder() const { return decoder_; }

 private:
  std::shared_ptr<const decode::FrameDecoder> decoder_;
  fs::path dir_;
  std::string file_;
};

BenchDatabase& Database() {
  static BenchDatabase db;
  return db;
}

// A registered worker.
std::unique_ptr<TCapture> StartWorker() {
  auto capture = std::make_unique<TCapture>(
      Database().Decoder(), CaptureSettings::From(BenchSettings()), BenchMetrics(),
      MakeFirebirdStore(StoreConfigFrom(BenchSettings(), &BenchMetrics())));
  const auto start = Bytes("05 00 00 00 00 00 00 00 00 01 00 00 00 00 00 05 62 65 6E 63 68");
  capture->AddFrame(start.data(), static_cast<uint32_t>(start.size()));
  while (!capture->DBConnected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return capture;
}

// Feeds `count` frames from a producer thread and waits until the worker has drained them.
void Feed(benchmark::State& state, const std::string& active, int count) {
  Database();
  Activate(active);
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto capture = StartWorker();
    state.ResumeTiming();
    std::thread producer([&] {
      const auto& all = Frames();
      for (int i = 0; i < count; ++i) {
        const auto& f = all[static_cast<size_t>(i) % all.size()];
        capture->AddFrame(f.data(), static_cast<uint32_t>(f.size()));
      }
    });
    producer.join();
    capture->Terminate();
    capture->WaitFor();
    state.PauseTiming();
    capture.reset();
    state.ResumeTiming();
    frames += count;
  }
  state.SetItemsProcessed(frames);
}

void BM_WorkerDecodeNoActiveTable(benchmark::State& state) {
  Feed(state, ",", 200000);
}
BENCHMARK(BM_WorkerDecodeNoActiveTable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_WorkerStoreCommitPerRow(benchmark::State& state) {
  Feed(state, "IAM,ACM,REL,Q931_SETUP,", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_WorkerStoreCommitPerRow)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// capture-sim's traffic (seed 5, 60% SS7): whole ISUP and Q.931 calls, circuit supervision, MTP
// management; and the list of its messages to store.
struct SimTraffic {
  std::vector<std::vector<uint8_t>> frames;
  std::string active;
};
const SimTraffic& Traffic() {
  static const SimTraffic traffic = [] {
    SimTraffic t;
    sim::TTrafficGenerator generator(5, {60, 40});
    std::set<std::string> names;
    for (int i = 0; i < 100000; ++i) {
      sim::TSimFrame frame = generator.Next();
      names.insert(frame.Name);
      t.frames.push_back(std::move(frame.Bytes));
    }
    for (const std::string& name : names) t.active += name + ",";
    return t;
  }();
  return traffic;
}

// Group commit (CommitRows 2000) of every message of capture-sim's traffic, calls off (0) and
// on (1): what joining the messages to their calls costs the worker at its highest rate. Timed
// until every frame is committed.
void BM_WorkerGroupCommitCalls(benchmark::State& state) {
  Database();
  const SimTraffic& traffic = Traffic();
  Activate(traffic.active);
  BenchSettings().Calls = state.range(0) != 0;
  const int kCount = static_cast<int>(traffic.frames.size());
  int64_t frames = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto capture = StartWorker();
    state.ResumeTiming();
    const double cpu_before = ProcessCpuSeconds();
    for (const auto& f : traffic.frames)
      capture->AddFrame(f.data(), static_cast<uint32_t>(f.size()));
    while (capture->QueueCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cpu_seconds += ProcessCpuSeconds() - cpu_before;
    state.PauseTiming();
    capture->Terminate();
    capture->WaitFor();
    capture.reset();
    state.ResumeTiming();
    frames += kCount;
  }
  BenchSettings().Calls = true;
  state.SetItemsProcessed(frames);
  // On a shared machine the wall-clock rate swings with the neighbours' load; the CPU the whole
  // process (worker and embedded engine) spends per frame does much less.
  state.counters["frames_per_cpu_s"] = static_cast<double>(frames) / cpu_seconds;
  // The database file after every run so far (compare BENCH_RAWFRAME=off with the default).
  state.counters["db_MB"] = static_cast<double>(Database().FileBytes()) / 1e6;
}
BENCHMARK(BM_WorkerGroupCommitCalls)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The store alone on the same records in the same database, for comparison with the worker:
// the records are built once, then stored with a commit per row through FirebirdStore::Store.
void BM_StoreSameRecordsDirectly(benchmark::State& state) {
  Database();
  Activate("IAM,ACM,REL,Q931_SETUP,");
  std::vector<TMessageRecord> records;
  for (const auto& frame : Frames()) {
    const auto parsed = ParseFrame(frame);
    if (!parsed) std::abort();
    Database().Decoder()->Decode(*parsed, 1, NowAsDayNumber(), records.emplace_back());
  }
  FirebirdStore store(StoreConfigFrom(BenchSettings(), nullptr));
  store.Init();
  store.LoadTableFields();
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      const TMessageRecord& record = records[static_cast<size_t>(i) % records.size()];
      store.Store(RecordView(record.Lines(), &record.Names()));
    }
  }
  store.Done();
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StoreSameRecordsDirectly)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Heap bytes per queued frame: frames queued while the worker is busy storing (commit per row).
// Measured in a child process that ends without draining its queue.
void BM_QueuedFrameMemory(benchmark::State& state) {
  Database();
  Activate("IAM,ACM,REL,Q931_SETUP,");
  constexpr int kFrames = 100000;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      auto capture = StartWorker();
      const size_t before = mallinfo2().uordblks;
      const auto& all = Frames();
      double bytes = 0;
      for (int i = 0; i < kFrames; ++i) {
        const auto& f = all[static_cast<size_t>(i) % all.size()];
        bytes += static_cast<double>(f.size());
        capture->AddFrame(f.data(), static_cast<uint32_t>(f.size()));
      }
      const double queued = static_cast<double>(capture->QueueCount());
      const double grown = static_cast<double>(mallinfo2().uordblks - before);
      const double result[3] = {queued, grown / queued, bytes / kFrames};
      [[maybe_unused]] ssize_t n = ::write(fds[1], result, sizeof result);
      ::_exit(0);
    }
    ::close(fds[1]);
    double result[3] = {0, 0, 0};
    [[maybe_unused]] ssize_t n = ::read(fds[0], result, sizeof result);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    state.counters["queued"] = result[0];
    state.counters["heap_bytes_per_queued_frame"] = result[1];
    state.counters["frame_bytes_average"] = result[2];
  }
}
BENCHMARK(BM_QueuedFrameMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Frames per second from capture-sim through the transport library and the server link to a
// handler that counts them, on loopback. Each iteration replays one 40-byte ISUP frame N times
// and is timed from the connected event to the last frame. The same into a frame journal, frame by
// frame or in the batches of the socket reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>

#include "journal/frame_journal.h"
#include "link/qor_tavu_client.h"
#include "sim_frame.h"
#include "sim_process.h"
#include "ss7_encoding.h"

namespace {

using namespace tracer;
using Clock = std::chrono::steady_clock;

// An IAM of 40 octets with its header: national, called 6 digits, calling 10 digits.
std::string WriteFrameFile() {
  namespace ss7 = sim::ss7;
  std::vector<uint8_t> payload{ss7::Sio(ss7::kNetworkNational, ss7::kServiceIsup)};
  const auto label = ss7::RoutingLabel(2314, 1201, 5);
  payload.insert(payload.end(), label.begin(), label.end());
  const auto iam = ss7::IsupMessage(
      0x25, ss7::kIAM, {0x00, 0x20, 0x01, 0x0A, 0x00}, {ss7::CalledPartyNumber(3, false, "301234")},
      std::vector<ss7::TIsupParam>{
          {ss7::kParamCallingPartyNumber, ss7::CallingPartyNumber(3, 0, 3, "3012345678")}});
  payload.insert(payload.end(), iam.begin(), iam.end());
  const auto frame = sim::BuildFrame({1, 0, 0, 1, 1}, payload);
  if (frame.size() != 40) throw std::logic_error("benchmark frame is not 40 octets");
  const auto path =
      std::filesystem::temp_directory_path() / ("link-bench-" + std::to_string(getpid()) + ".hex");
  std::ofstream file(path);
  for (uint8_t octet : frame)
    file << "0123456789ABCDEF"[octet >> 4] << "0123456789ABCDEF"[octet & 15] << ' ';
  file << '\n';
  return path.string();
}

void BM_CaptureSimToHandler(benchmark::State& state) {
  const auto frames = static_cast<uint64_t>(state.range(0));
  const std::string file = WriteFrameFile();
  for (auto _ : state) {
    sim::TSimProcess sim(std::string(TRACER_DIST_DIR) + "/capture-sim",
                         {"--listen", "127.0.0.1:0", "--replay", file, "--count",
                          std::to_string(frames), "--heartbeat", "0"});
    std::atomic<uint64_t> received{0};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Clock::time_point start, end;
    {
      TQOR_TAVUClient client;
      client.SetOnConnected([&](TQOR_TAVUClient&) { start = Clock::now(); });
      client.SetOnDataReceive([&](TQOR_TAVUClient&, TDataBlock&, uint32_t) {
        if (received.fetch_add(1, std::memory_order_relaxed) == frames)
          end = Clock::now();  // start info + N
      });
      client.SetOnDisconnected([&](TQOR_TAVUClient&) {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
      });
      client.SetConnectionParams("127.0.0.1:0,127.0.0.1:" + std::to_string(sim.Port()));
      client.SetConnected(true);
      std::unique_lock lock(mutex);
      done.wait_for(lock, std::chrono::seconds(120), [&] { return finished; });
    }
    sim.Wait();
    if (received.load() != frames + 1) {
      state.SkipWithError("frames were lost");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

BENCHMARK(BM_CaptureSimToHandler)
    ->Arg(2000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same frames on into a frame journal (in a temporary folder): one append per frame, or the
// frames of each socket read appended together at its batch end (range 1).
void BM_CaptureSimToJournal(benchmark::State& state) {
  const auto frames = static_cast<uint64_t>(state.range(0));
  const bool batched = state.range(1) != 0;
  const std::string file = WriteFrameFile();
  const auto dir =
      std::filesystem::temp_directory_path() / ("link-bench-journal-" + std::to_string(getpid()));
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    journal::JournalOptions options;
    options.dir = dir;
    journal::FrameJournal journal(options);
    journal::RecordBatch batch;
    sim::TSimProcess sim(std::string(TRACER_DIST_DIR) + "/capture-sim",
                         {"--listen", "127.0.0.1:0", "--replay", file, "--count",
                          std::to_string(frames), "--heartbeat", "0"});
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Clock::time_point start;
    {
      TQOR_TAVUClient client;
      client.SetOnConnected([&](TQOR_TAVUClient&) { start = Clock::now(); });
      client.SetOnFrameReceive([&](TQOR_TAVUClient&, std::span<const uint8_t> frame) {
        if (batched)
          batch.Add(frame);
        else
          journal.Append(frame);
      });
      client.SetOnReceiveBatchEnd([&](TQOR_TAVUClient&) {
        journal.AppendBatch(batch);
        batch.Clear();
      });
      client.SetOnDisconnected([&](TQOR_TAVUClient&) {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
      });
      client.SetConnectionParams("127.0.0.1:0,127.0.0.1:" + std::to_string(sim.Port()));
      client.SetConnected(true);
      std::unique_lock lock(mutex);
      done.wait_for(lock, std::chrono::seconds(120), [&] { return finished; });
    }
    const auto end = Clock::now();
    sim.Wait();
    if (journal.EndSeq() != frames + 2) {  // start info + N, numbered from 1
      state.SkipWithError("frames were lost");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  std::filesystem::remove_all(dir);
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

BENCHMARK(BM_CaptureSimToJournal)
    ->ArgNames({"frames", "batched"})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// The worker's queue and group commit without a database: a recording store behind the worker's
// store interface shows the order of rows, how they are grouped into commits, that queued frames
// are drained and committed at termination, and that pause drops only later frames.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "common/hex_string.h"
#include "ss7/catalogue.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Bytes(const std::string& hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.Data.begin(), h.Data.end()};
}

const std::vector<uint8_t> kStartInfo = Bytes("05 00 00 00 00 00 00 00 00 01 00 02 00 2A 00 05 68 65 6C 6C 6F");
// The RLC of the real call in tests/data (CIC 169).
const std::vector<uint8_t> kRlc = Bytes("01 01 88 13 00 00 01 03 00 C5 00 04 00 00 A9 00 10 00");

// Records what the worker asks of the store. The first added row can be held back until the
// test has queued everything it wants queued.
class RecordingStore final : public MessageStore {
 public:
  struct Log {
    std::mutex lock;
    std::condition_variable changed;
    bool hold_first = false;
    bool released = false;
    std::vector<std::string> rows;  // Milliseconds of each row added or stored, in order
    std::vector<size_t> commits;    // rows in each commit
    std::vector<std::string> calls;
    size_t pending = 0;
    int stored_alone = 0;
    std::chrono::milliseconds add_delay{0};

    void Release() {
      std::lock_guard guard(lock);
      released = true;
      changed.notify_all();
    }
  };
  explicit RecordingStore(Log& log) : log_(log) {}

  void Init() override { Call("Init"); }
  void Done() override { Call("Done"); }
  bool ReconnectIfNeeded() override { return false; }
  int GetControllerID(std::string_view, std::string_view) override { return 1; }
  int Connect(int32_t, int32_t) override { return 0; }
  int Disconnect(int32_t) override {
    Call("Disconnect");
    return 0;
  }
  int LoadTableFields() override { return 0; }
  bool IsActive(const RecordView&) override { return true; }
  int StoreNow(const RecordView& record) override {
    std::lock_guard guard(log_.lock);
    log_.rows.emplace_back(record.Value("Milliseconds"));
    ++log_.stored_alone;
    return 0;
  }
  int Add(const RecordView& record) override {
    std::unique_lock guard(log_.lock);
    if (log_.hold_first && log_.rows.empty()) log_.changed.wait(guard, [&] { return log_.released; });
    log_.rows.emplace_back(record.Value("Milliseconds"));
    ++log_.pending;
    guard.unlock();
    if (log_.add_delay.count() > 0) std::this_thread::sleep_for(log_.add_delay);
    return 0;
  }
  int Commit() override {
    std::lock_guard guard(log_.lock);
    log_.commits.push_back(log_.pending);
    log_.calls.push_back("Commit");
    const int rows = static_cast<int>(log_.pending);
    log_.pending = 0;
    return rows;
  }
  size_t Pending() override {
    std::lock_guard guard(log_.lock);
    return log_.pending;
  }

 private:
  void Call(const char* name) {
    std::lock_guard guard(log_.lock);
    log_.calls.emplace_back(name);
  }
  Log& log_;
};

class CaptureQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ss7::LoadSS7Catalogue(TRACER_DIST_DIR "/CFG/SS7/"); }
  void TearDown() override { ss7::FreeSS7Catalogue(); }

  static CaptureSettings Settings(int32_t commit_rows, int32_t commit_ms) {
    CaptureSettings s;
    s.remote_addr = "127.0.0.1";
    s.commit_rows = commit_rows;
    s.commit_ms = commit_ms;
    return s;
  }
  static void Add(TCapture& capture, std::vector<uint8_t> frame, uint32_t milliseconds = 0) {
    for (int i = 0; i < 4; ++i) frame[2 + i] = static_cast<uint8_t>(milliseconds >> (8 * i));
    capture.AddFrame(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  static std::vector<std::string> Numbers(int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back(std::to_string(i));
    return v;
  }
  static size_t Sum(const std::vector<size_t>& v) {
    size_t s = 0;
    for (size_t x : v) s += x;
    return s;
  }

  RecordingStore::Log log_;
};

TEST_F(CaptureQueueTest, ABurstSharesCommitsOfAtMostCommitRowsInArrivalOrder) {
  log_.hold_first = true;
  TCapture capture(Settings(20, 60000), std::make_unique<RecordingStore>(log_));
  Add(capture, kStartInfo);
  for (uint32_t i = 0; i < 50; ++i) Add(capture, kRlc, i);
  log_.Release();
  capture.Terminate();
  capture.WaitFor();
  EXPECT_EQ(log_.rows, Numbers(50));
  // Full batches of 20, then the rest as soon as the queue is empty.
  EXPECT_EQ(log_.commits, (std::vector<size_t>{20, 20, 10}));
}

TEST_F(CaptureQueueTest, CommitRowsOfOneStoresEveryRowOnItsOwn) {
  TCapture capture(Settings(1, 200), std::make_unique<RecordingStore>(log_));
  Add(capture, kStartInfo);
  for (uint32_t i = 0; i < 5; ++i) Add(capture, kRlc, i);
  capture.Terminate();
  capture.WaitFor();
  EXPECT_EQ(log_.rows, Numbers(5));
  EXPECT_EQ(log_.stored_alone, 5);
  EXPECT_TRUE(log_.commits.empty());
}

TEST_F(CaptureQueueTest, ABatchIsCommittedWhenItsFirstRowIsCommitMsOld) {
  // Each row takes 30 ms to add, so a batch reaches 50 ms of age after at most three rows,
  // long before the queue is empty.
  log_.add_delay = 30ms;
  log_.hold_first = true;
  TCapture capture(Settings(1000, 50), std::make_unique<RecordingStore>(log_));
  Add(capture, kStartInfo);
  for (uint32_t i = 0; i < 12; ++i) Add(capture, kRlc, i);
  log_.Release();
  capture.Terminate();
  capture.WaitFor();
  EXPECT_EQ(log_.rows, Numbers(12));
  EXPECT_EQ(Sum(log_.commits), 12u);
  EXPECT_GE(log_.commits.size(), 4u);
  for (size_t rows : log_.commits) EXPECT_LE(rows, 3u) << ::testing::PrintToString(log_.commits);
}

TEST_F(CaptureQueueTest, TerminationDrainsTheQueueCommitsThenUnregistersAndClosesAndPauseDropsLaterFrames) {
  log_.hold_first = true;
  {
    TCapture capture(Settings(1000, 60000), std::make_unique<RecordingStore>(log_));
    Add(capture, kStartInfo);
    for (uint32_t i = 0; i < 30; ++i) Add(capture, kRlc, i);
    capture.SetPaused(true);
    Add(capture, kRlc, 99);  // arrives while paused: dropped
    capture.Terminate();
    log_.Release();
  }
  EXPECT_EQ(log_.rows, Numbers(30));
  EXPECT_EQ(Sum(log_.commits), 30u);
  // The last commit comes before the controller is unregistered and the store closed.
  ASSERT_GE(log_.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log_.calls.end() - 3, log_.calls.end()),
            (std::vector<std::string>{"Commit", "Disconnect", "Done"}));
}

}  // namespace
}  // namespace tracer

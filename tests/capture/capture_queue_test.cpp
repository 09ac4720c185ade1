// The worker's queue and group commit without a database: a recording store behind the worker's
// store interface shows the order of rows, how they are grouped into commits, that queued frames
// are drained and committed at termination, and that pause drops only later frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/shipped_decoder.h"
#include "capture/capture.h"
#include "common/hex_string.h"
#include "metrics/metrics.h"
#include "platform/tick.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Bytes(const std::string& hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.Data.begin(), h.Data.end()};
}

const std::vector<uint8_t> kStartInfo =
    Bytes("05 00 00 00 00 00 00 00 00 01 00 02 00 2A 00 05 68 65 6C 6C 6F");
// The RLC of the real call in tests/data (CIC 169).
const std::vector<uint8_t> kRlc = Bytes("01 01 88 13 00 00 01 03 00 C5 00 04 00 00 A9 00 10 00");
// A reset of the same circuit (message type 0x12): a row of another table.
const std::vector<uint8_t> kRsc = Bytes("01 01 88 13 00 00 01 03 00 C5 00 04 00 00 A9 00 12");

// A store without a database: rows added to a batch become rows only when the batch is
// committed, together with the journal mark, as in the real store. It can go down (the open
// batch is lost, as with a dropped connection) and come back. The first added row can be held
// back until the test has appended everything it wants waiting. With `lanes`, it makes side
// lanes whose part of a batch is prepared, then committed or rolled back as the worker decides;
// `failed_prepares` side prepares fail first, as with a connection lost under them.
class RecordingStore final : public MessageStore {
 public:
  struct Log {
    std::mutex lock;
    std::condition_variable changed;
    bool hold_first = false;
    bool holding = false;  // the first row is being held back
    bool released = false;
    uint64_t held_since = 0;           // tick at which the held row's call began
    std::vector<std::string> pending;  // Milliseconds of the rows of the open batch
    std::vector<std::string> rows;     // committed rows, in commit order
    std::vector<size_t> commits;       // rows in each commit
    std::vector<std::string> calls;
    JournalMark mark;  // the last committed mark
    bool has_mark = false;
    bool down = false;
    int go_down_after_adds = -1;  // the store goes down when this many rows have been added
    int adds = 0;
    std::chrono::milliseconds add_delay{0};
    std::chrono::milliseconds commit_delay{0};
    bool lanes = false;
    int failed_prepares = 0;

    void Release() {
      std::lock_guard guard(lock);
      released = true;
      changed.notify_all();
    }
    void SetDown(bool value) {
      std::lock_guard guard(lock);
      down = value;
      if (down) pending.clear();
    }
  };
  explicit RecordingStore(Log& log, bool side = false) : log_(log), side_(side) {}

  void Init() override { Call("Init"); }
  void Done() override { Call("Done"); }
  bool Available() override {
    std::lock_guard guard(log_.lock);
    return !log_.down;
  }
  ConnectionCheck ReconnectIfNeeded() override {
    return Available() ? ConnectionCheck::Usable : ConnectionCheck::Unreachable;
  }
  int GetControllerID(std::string_view, std::string_view) override { return Available() ? 1 : -1; }
  int Connect(int32_t, int32_t) override { return Available() ? 0 : -1; }
  int Disconnect(int32_t) override {
    Call("Disconnect");
    return 0;
  }
  StoreResult LoadTableFields() override { return StoreResult::Ok; }
  bool IsActive(std::string_view) override { return true; }
  StoreResult Add(const RecordView& record) override {
    std::unique_lock guard(log_.lock);
    if (log_.hold_first && log_.adds == 0) {
      log_.holding = true;
      log_.held_since = GetTickCountMs();
      log_.changed.notify_all();
      log_.changed.wait(guard, [&] { return log_.released; });
    }
    if (++log_.adds == log_.go_down_after_adds) {
      log_.down = true;
      log_.pending.clear();
    }
    if (log_.down) return StoreResult::Unavailable;
    (side_ ? side_pending_ : log_.pending).emplace_back(record.Value("Milliseconds"));
    guard.unlock();
    if (log_.add_delay.count() > 0) std::this_thread::sleep_for(log_.add_delay);
    return StoreResult::Ok;
  }
  StoreResult Commit(const JournalMark& mark) override {
    if (log_.commit_delay.count() > 0) std::this_thread::sleep_for(log_.commit_delay);
    std::lock_guard guard(log_.lock);
    if (log_.down) return StoreResult::Unavailable;
    log_.commits.push_back(log_.pending.size());
    log_.rows.insert(log_.rows.end(), log_.pending.begin(), log_.pending.end());
    log_.calls.push_back("Commit");
    log_.pending.clear();
    log_.mark = mark;
    log_.has_mark = true;
    return StoreResult::Ok;
  }
  MarkResult ReadMark(const std::string& identity, JournalMark& mark) override {
    std::lock_guard guard(log_.lock);
    if (log_.down) return MarkResult::Unavailable;
    if (!log_.has_mark || log_.mark.identity != identity) return MarkResult::None;
    mark = log_.mark;
    return MarkResult::Found;
  }
  std::unique_ptr<MessageStore> MakeLane() override {
    return log_.lanes ? std::make_unique<RecordingStore>(log_, true) : nullptr;
  }
  StoreResult PrepareBatch(const JournalMark&, const NotePreparedPart&) override {
    std::lock_guard guard(log_.lock);
    if (log_.down || log_.failed_prepares > 0) {
      if (!log_.down) --log_.failed_prepares;
      log_.calls.emplace_back("PrepareFailed");
      side_pending_.clear();
      return StoreResult::Unavailable;
    }
    prepared_ = std::move(side_pending_);
    side_pending_.clear();
    return StoreResult::Ok;
  }
  StoreResult CommitPrepared() override {
    std::lock_guard guard(log_.lock);
    log_.rows.insert(log_.rows.end(), prepared_.begin(), prepared_.end());
    prepared_.clear();
    return StoreResult::Ok;
  }
  void RollbackBatch() override {
    std::lock_guard guard(log_.lock);
    (side_ ? side_pending_ : log_.pending).clear();
    prepared_.clear();
  }
  void LeavePrepared() override { RollbackBatch(); }
  // The watchdog's view: a held row is a call in progress since it began.
  uint64_t CallStartedMs() override {
    std::lock_guard guard(log_.lock);
    return log_.holding && !log_.released ? log_.held_since : 0;
  }
  void CancelCall(bool abort) override { Call(abort ? "CancelAbort" : "Cancel"); }

 private:
  void Call(const char* name) {
    std::lock_guard guard(log_.lock);
    log_.calls.emplace_back(name);
  }
  Log& log_;
  const bool side_;
  std::vector<std::string> side_pending_, prepared_;  // a side lane's part of the batch
};

// The shipped catalogues, loaded once and shared by every worker of the program.
std::shared_ptr<const decode::FrameDecoder> Decoder() {
  return testing::ShippedDecoder();
}

class CaptureQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_ = std::filesystem::temp_directory_path() /
               ("tracer_capture_queue_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(journal_);
  }
  void TearDown() override { std::filesystem::remove_all(journal_); }

  CaptureSettings Settings(int32_t commit_rows, int32_t commit_ms) const {
    CaptureSettings s;
    s.store_connections = 2;  // used when the store makes lanes (log_.lanes)
    // A ring of a few rows: the worker takes only a few frames more than the store has run, so
    // a held row keeps the rest in the journal.
    s.store_ring_rows = 4;
    s.remote_addr = "127.0.0.1";
    s.commit_rows = commit_rows;
    s.commit_ms = commit_ms;
    s.journal_dir = journal_.string();
    s.identity = "test|1|127.0.0.1:4000";
    return s;
  }
  std::unique_ptr<TCapture> Start(int32_t commit_rows, int32_t commit_ms) {
    return std::make_unique<TCapture>(Decoder(), Settings(commit_rows, commit_ms), metrics_,
                                      std::make_unique<RecordingStore>(log_));
  }
  static void Add(TCapture& capture, std::vector<uint8_t> frame, uint32_t milliseconds = 0) {
    for (int i = 0; i < 4; ++i) frame[2 + i] = static_cast<uint8_t>(milliseconds >> (8 * i));
    capture.AddFrame(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  // Like Add, into the batch that FlushFrames appends.
  static void Stage(TCapture& capture, std::vector<uint8_t> frame, uint32_t milliseconds = 0) {
    for (int i = 0; i < 4; ++i) frame[2 + i] = static_cast<uint8_t>(milliseconds >> (8 * i));
    capture.StageFrame(frame);
  }
  // The start information, then RLC frames numbered from..to-1 by their Milliseconds.
  static void AddCall(TCapture& capture, uint32_t from, uint32_t to) {
    Add(capture, kStartInfo);
    for (uint32_t i = from; i < to; ++i) Add(capture, kRlc, i);
  }
  static std::vector<std::string> Numbers(int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back(std::to_string(i));
    return v;
  }
  // Commits that carried rows (a commit may also carry only the position of frames without rows).
  std::vector<size_t> RowCommits() const {
    std::vector<size_t> v;
    for (size_t rows : log_.commits)
      if (rows > 0) v.push_back(rows);
    return v;
  }
  bool WaitForRows(size_t count, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard guard(log_.lock);
        if (log_.rows.size() >= count) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::filesystem::path journal_;
  metrics::Registry metrics_;
  RecordingStore::Log log_;
};

TEST_F(CaptureQueueTest, ABurstSharesCommitsOfAtMostCommitRowsInArrivalOrder) {
  log_.hold_first = true;
  auto capture = Start(20, 60000);
  AddCall(*capture, 0, 50);
  log_.Release();
  ASSERT_TRUE(WaitForRows(50));
  capture.reset();
  EXPECT_EQ(log_.rows, Numbers(50));
  // Full batches of 20, then the rest as soon as nothing is waiting.
  EXPECT_EQ(RowCommits(), (std::vector<size_t>{20, 20, 10}));
}

TEST_F(CaptureQueueTest, CommitRowsOfOneCommitsEveryRowOnItsOwn) {
  auto capture = Start(1, 200);
  AddCall(*capture, 0, 5);
  ASSERT_TRUE(WaitForRows(5));
  capture.reset();
  EXPECT_EQ(log_.rows, Numbers(5));
  for (size_t rows : log_.commits) EXPECT_LE(rows, 1u);
}

TEST_F(CaptureQueueTest, ABatchIsCommittedWhenItsFirstRowIsCommitMsOld) {
  // A frame comes every 20 ms and each commit takes 200 ms. A caught-up worker gathers the frames
  // that come while a commit runs (about ten here), but a batch goes once its first row is 50 ms
  // old: after three rows, the fourth at most when the worker is late.
  log_.commit_delay = 200ms;
  auto capture = Start(1000, 50);
  Add(*capture, kStartInfo);
  for (uint32_t i = 0; i < 12; ++i) {
    Add(*capture, kRlc, i);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(WaitForRows(12));
  capture.reset();
  EXPECT_EQ(log_.rows, Numbers(12));
  EXPECT_GE(RowCommits().size(), 3u);
  for (size_t rows : log_.commits) EXPECT_LE(rows, 4u) << ::testing::PrintToString(log_.commits);
}

// Termination does not wait for the backlog: what is taken is committed, the rest stays in the
// journal, and the next start stores it. Every frame is one row; none twice.
TEST_F(CaptureQueueTest, TerminationLeavesTheBacklogForTheNextStartAndPauseDropsLaterFrames) {
  log_.hold_first = true;
  {
    auto capture = Start(1000, 60000);
    AddCall(*capture, 0, 30);
    {
      std::unique_lock guard(log_.lock);
      ASSERT_TRUE(log_.changed.wait_for(guard, 20s, [&] { return log_.holding; }));
    }
    capture->SetPaused(true);
    Add(*capture, kRlc, 99);  // arrives while paused: dropped
    capture->Terminate();
    log_.Release();
    capture->WaitFor();
    EXPECT_LT(capture->Totals().stored, 30u);
    EXPECT_EQ(capture->Totals().received, 30u);
  }
  // The last commit came before the controller was unregistered and the store closed.
  ASSERT_GE(log_.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log_.calls.end() - 3, log_.calls.end()),
            (std::vector<std::string>{"Commit", "Disconnect", "Done"}));
  EXPECT_LT(log_.rows.size(), 30u);

  auto next = Start(1000, 60000);
  ASSERT_TRUE(WaitForRows(30));
  next.reset();
  EXPECT_EQ(log_.rows, Numbers(30));
}

// The journal reaches its limit while the worker makes no progress: frames are turned away after
// a short wait, counted as such in the totals and the metrics, and the status says why until
// frames are appended again.
TEST_F(CaptureQueueTest, JournalDropsAreCountedByCauseAndShownUntilFramesAreAppendedAgain) {
  log_.hold_first = true;
  CaptureSettings settings = Settings(1000, 60000);
  settings.journal_limit_bytes = 4096;
  settings.journal_room_wait_ms = 50;
  auto capture = std::make_unique<TCapture>(Decoder(), settings, metrics_,
                                            std::make_unique<RecordingStore>(log_));
  AddCall(*capture, 0, 300);
  const uint64_t dropped = capture->Totals().dropped;
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, 300u);
  const metrics::Snapshot s = metrics_.Read();
  EXPECT_EQ(s.frames_dropped[size_t(metrics::DropReason::JournalFull)], dropped);
  EXPECT_EQ(s.frames_dropped[size_t(metrics::DropReason::JournalDiskFull)], 0u);
  EXPECT_TRUE(s.frames_dropping_reason.starts_with("the journal reached its limit of "))
      << s.frames_dropping_reason;
  EXPECT_NE(capture->JournalStateText().find("Journal: the journal reached its limit"),
            std::string::npos);

  log_.Release();
  ASSERT_TRUE(WaitForRows(300 - dropped));
  for (int i = 0; i < 2000 && capture->BacklogBytes() > 0; ++i)
    std::this_thread::sleep_for(10ms);  // the commit is followed by the journal's release
  ASSERT_EQ(capture->BacklogBytes(), 0u);
  Add(*capture, kRlc, 300);
  EXPECT_EQ(capture->Totals().dropped, dropped);
  EXPECT_EQ(capture->JournalStateText(), "");
  EXPECT_EQ(metrics_.Read().frames_dropping_reason, "");
  capture.reset();
}

// Frames staged from one read reach the journal (and the worker) only with FlushFrames, all at
// once; they are counted as single frames are: received, short, paused and, when the journal
// reaches its limit within the batch, the frames that fit are stored and the rest counted as
// dropped by cause.
TEST_F(CaptureQueueTest, StagedFramesReachTheJournalTogetherAndAreCountedAsSingleFrames) {
  CaptureSettings settings = Settings(1000, 20);
  settings.journal_limit_bytes = 4096;
  settings.journal_room_wait_ms = 0;
  log_.hold_first = true;  // the worker frees no room while the batch is appended
  auto capture = std::make_unique<TCapture>(Decoder(), settings, metrics_,
                                            std::make_unique<RecordingStore>(log_));
  Stage(*capture, kStartInfo);
  for (uint32_t i = 0; i < 300; ++i) Stage(*capture, kRlc, i);
  capture->StageFrame(std::span<const uint8_t>(kRlc).first(8));  // short: dropped at once
  EXPECT_EQ(capture->QueueCount(), 0u) << "nothing reaches the journal before the flush";
  EXPECT_EQ(capture->Totals().received, 300u);
  capture->FlushFrames();
  const uint64_t dropped = capture->Totals().dropped;
  EXPECT_GT(dropped, 0u) << "the journal limit is met within the batch";
  EXPECT_LT(dropped, 300u);
  const metrics::Snapshot s = metrics_.Read();
  EXPECT_EQ(s.frames_dropped[size_t(metrics::DropReason::JournalFull)], dropped);
  EXPECT_EQ(s.frames_dropped[size_t(metrics::DropReason::Short)], 1u);
  EXPECT_TRUE(s.frames_dropping_reason.starts_with("the journal reached its limit of "))
      << s.frames_dropping_reason;

  log_.Release();
  ASSERT_TRUE(WaitForRows(300 - dropped));
  EXPECT_EQ(log_.rows, Numbers(static_cast<int>(300 - dropped))) << "the frames that fit, in order";
  for (int i = 0; i < 2000 && capture->BacklogBytes() > 0; ++i) std::this_thread::sleep_for(10ms);
  capture->SetPaused(true);
  Stage(*capture, kRlc, 500);  // paused: dropped, not received
  capture->SetPaused(false);
  Stage(*capture, kRlc, 301);
  capture->FlushFrames();
  EXPECT_EQ(capture->Totals().received, 301u);
  EXPECT_EQ(capture->Totals().dropped, dropped);
  EXPECT_EQ(metrics_.Read().frames_dropped[size_t(metrics::DropReason::Paused)], 1u);
  EXPECT_EQ(capture->JournalStateText(), "") << "frames are appended again";
  ASSERT_TRUE(WaitForRows(301 - dropped));
  EXPECT_EQ(log_.rows.back(), "301");
  capture.reset();
}

// The store goes down in the middle of a batch: the rows of that batch are added again once it
// is back, after the last committed frame, so every frame is stored exactly once and in order.
TEST_F(CaptureQueueTest, AnOutageLosesNoFrameAndStoresNoneTwice) {
  log_.go_down_after_adds = 25;
  auto capture = Start(10, 60000);
  AddCall(*capture, 0, 50);
  auto store_down = [&] {
    std::lock_guard guard(log_.lock);
    return log_.down;
  };
  for (int i = 0; i < 2000 && !(store_down() && !capture->DatabaseAvailable()); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(capture->DatabaseAvailable());
  EXPECT_NE(capture->DatabaseStateText().find("Database unavailable"), std::string::npos);
  EXPECT_GT(capture->QueueCount(), 0u);
  log_.SetDown(false);
  ASSERT_TRUE(WaitForRows(50)) << ::testing::PrintToString(log_.rows) << " "
                               << capture->QueueCount() << " " << capture->DatabaseAvailable();
  capture.reset();
  EXPECT_EQ(log_.rows, Numbers(50));
}

// A database call that does not return: after the time-out the database counts as unavailable
// and the call is cancelled; a stop waits only its bound (cutting the connection at the end) and
// the worker can be left behind. The frames stay in the journal: the next start stores each once.
TEST_F(CaptureQueueTest, AHungCallIsCancelledAndDoesNotHoldTheStop) {
  log_.hold_first = true;
  CaptureSettings settings = Settings(1000, 60000);
  settings.db_timeout_ms = 300;
  auto capture = std::make_unique<TCapture>(Decoder(), settings, metrics_,
                                            std::make_unique<RecordingStore>(log_));
  AddCall(*capture, 0, 20);
  const auto called = [&](const std::string& name) {
    std::lock_guard guard(log_.lock);
    return std::count(log_.calls.begin(), log_.calls.end(), name);
  };
  for (int i = 0; i < 300 && capture->DatabaseAvailable(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(capture->DatabaseAvailable()) << "the call has hung for longer than 300 ms";
  EXPECT_NE(capture->DatabaseStateText().find("has not returned"), std::string::npos)
      << capture->DatabaseStateText();
  EXPECT_EQ(called("Cancel"), 1);
  // The backlog is known while the worker hangs: the 20 frames with rows (the held one among
  // them), and the start information unless its position was committed before the rows came.
  EXPECT_GE(capture->QueueCount(), 20u);
  EXPECT_LE(capture->QueueCount(), 21u);

  capture->Terminate();
  const auto stop = std::chrono::steady_clock::now();
  EXPECT_FALSE(capture->WaitFor(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s);
  EXPECT_GE(called("CancelAbort"), 1) << "the connection is cut before the worker is left";
  capture->Abandon();
  // Here the service ends its process; the test lets the call return and tidies up instead.
  log_.Release();
  capture->WaitFor();
  capture.reset();

  auto next = Start(1000, 60000);
  ASSERT_TRUE(WaitForRows(20));
  next.reset();
  EXPECT_EQ(log_.rows, Numbers(20));
}

// A batch over two lanes whose side part cannot be prepared is committed nowhere: the store's own
// rows go back too, the frames are read again, and every row is stored exactly once.
TEST_F(CaptureQueueTest, ABatchWhoseSidePartFailsIsCommittedNowhereAndComesAgain) {
  log_.lanes = true;
  log_.failed_prepares = 1;
  auto capture = Start(20, 60000);
  Add(*capture, kStartInfo);
  for (uint32_t i = 0; i < 40; ++i) Add(*capture, i % 2 == 0 ? kRlc : kRsc, i);
  ASSERT_TRUE(WaitForRows(40));
  capture.reset();
  std::vector<std::string> rows = log_.rows;
  std::sort(rows.begin(), rows.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  EXPECT_EQ(rows, Numbers(40));
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "PrepareFailed"), 1);
}

}  // namespace
}  // namespace tracer

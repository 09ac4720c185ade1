// The frame journal on a real folder: order and numbering across segments and restarts, what
// Release deletes (the segment being written too, once committed), batches of frames written at
// once (order, numbering, the frames that fit when a batch meets the limit), the size limit, a torn
// or damaged tail after a crash, a reader that follows a writer on another thread, and a small disk
// (a 4 MiB tmpfs): segments sized from the free space, no frame lost while a consumer commits,
// a full disk counted as such and appends that resume once room is back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "journal/frame_journal.h"
#include "support/tmpfs_mount.h"

namespace tracer::journal {
namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tracer_journal_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  JournalOptions Options(uint64_t limit = 1 << 20, uint64_t segment = 1000) const {
    JournalOptions o;
    o.dir = dir_;
    o.limit_bytes = limit;
    o.segment_bytes = segment;
    o.sync_ms = 10;
    o.room_wait_ms = 0;  // no consumer frees room in these tests unless they say so
    return o;
  }
  // Frame n: n as four bytes, then n % 50 bytes of n.
  static std::vector<uint8_t> FrameFor(uint32_t n) {
    std::vector<uint8_t> f{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    f.resize(4 + n % 50, uint8_t(n));
    return f;
  }
  static void AppendRange(FrameJournal& j, uint32_t from, uint32_t to) {
    for (uint32_t n = from; n <= to; ++n) ASSERT_TRUE(j.Append(FrameFor(n))) << n;
  }
  // Reads everything the reader has; checks each frame's bytes against its number.
  static std::vector<uint64_t> ReadAll(JournalReader& r) {
    std::vector<uint64_t> seqs;
    while (auto f = r.Read()) {
      const uint32_t n = uint32_t(f->bytes[0]) | uint32_t(f->bytes[1]) << 8 |
                         uint32_t(f->bytes[2]) << 16 | uint32_t(f->bytes[3]) << 24;
      EXPECT_EQ(std::vector<uint8_t>(f->bytes.begin(), f->bytes.end()), FrameFor(n));
      EXPECT_GT(f->appended_ms, 0);
      seqs.push_back(f->seq);
    }
    return seqs;
  }
  // A batch of frames FrameFor(from) to FrameFor(to), stamped with `ms`.
  static RecordBatch BatchOf(uint32_t from, uint32_t to, int64_t ms = 1700000000000) {
    RecordBatch batch;
    for (uint32_t n = from; n <= to; ++n) EXPECT_TRUE(batch.Add(FrameFor(n), ms));
    return batch;
  }
  static std::vector<uint64_t> Range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> v;
    for (uint64_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
  size_t SegmentFiles() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path().extension() == ".seg";
    return n;
  }

  fs::path dir_;
};

TEST_F(JournalTest, FramesComeBackInOrderAcrossSegmentsAndRestartsAndReleaseKeepsTheRest) {
  std::string id;
  {
    FrameJournal j(Options());
    id = j.Id();
    AppendRange(j, 1, 200);
    EXPECT_EQ(j.EndSeq(), 201u);
    EXPECT_GT(SegmentFiles(), 5u);
    JournalReader r(j);
    EXPECT_EQ(ReadAll(r), Range(1, 200));
    // Reading again from an earlier frame, and past what is there.
    r.Seek(150);
    EXPECT_EQ(ReadAll(r), Range(150, 200));
    r.Seek(7);
    ASSERT_TRUE(r.Read().has_value());
    EXPECT_EQ(r.NextSeq(), 8u);
  }
  FrameJournal j(Options());
  EXPECT_EQ(j.Id(), id) << "a journal with frames keeps its identity";
  EXPECT_TRUE(j.OpenNotes().empty());
  EXPECT_EQ(j.EndSeq(), 201u);
  AppendRange(j, 201, 230);
  const size_t before = SegmentFiles();
  j.Release(120);
  EXPECT_LT(SegmentFiles(), before);
  EXPECT_LE(j.FirstSeq(), 121u) << "a segment with an unreleased frame stays";
  JournalReader r(j);
  r.Seek(121);
  EXPECT_EQ(ReadAll(r), Range(121, 230));
  // Releasing everything takes the segment being written too; the numbering goes on.
  j.Release(1000);
  EXPECT_EQ(SegmentFiles(), 1u);
  AppendRange(j, 231, 231);
  r.Seek(231);
  EXPECT_EQ(ReadAll(r), Range(231, 231));
}

TEST_F(JournalTest, BatchesAreNumberedOnInOrderAcrossSegmentsAndRestarts) {
  constexpr int64_t kMs = 1700000000123;
  {
    FrameJournal j(Options());  // segments of 1000 bytes: the large batches span several
    AppendRange(j, 1, 3);
    uint32_t next = 4;
    for (const uint32_t size : {1u, 37u, 100u, 2u, 60u}) {
      const BatchResult result = j.AppendBatch(BatchOf(next, next + size - 1, kMs));
      EXPECT_EQ(result.appended, size);
      EXPECT_TRUE(result.rest);
      next += size;
      EXPECT_EQ(j.EndSeq(), next) << "numbered on after the batch";
    }
    EXPECT_TRUE(j.AppendBatch(RecordBatch()).rest) << "an empty batch changes nothing";
    AppendRange(j, next, next);
    EXPECT_EQ(j.EndSeq(), 205u);
    EXPECT_GT(SegmentFiles(), 5u);
    JournalReader r(j);
    r.Seek(4);
    const auto first = r.Read();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->appended_ms, kMs) << "the time the frame was added to the batch";
    r.Seek(1);
    EXPECT_EQ(ReadAll(r), Range(1, 204));
  }
  FrameJournal j(Options());
  EXPECT_TRUE(j.OpenNotes().empty()) << j.OpenNotes().front();
  EXPECT_EQ(j.EndSeq(), 205u);
  JournalReader r(j);
  EXPECT_EQ(ReadAll(r), Range(1, 204));
}

TEST_F(JournalTest, ABatchThatMeetsTheSizeLimitKeepsTheFramesThatFit) {
  FrameJournal j(Options(3000, 1000));
  AppendRange(j, 1, 10);
  const RecordBatch batch = BatchOf(11, 210);
  // The frames that fit: the longest run of records from the start within the limit.
  size_t fit = 0;
  while (fit < batch.Count() && j.BytesOnDisk() + batch.EndOf(fit) <= 3000) ++fit;
  ASSERT_GT(fit, 5u);
  ASSERT_LT(fit, batch.Count());
  const BatchResult result = j.AppendBatch(batch);
  EXPECT_EQ(result.appended, fit);
  EXPECT_EQ(result.rest.status, AppendStatus::OverLimit);
  EXPECT_EQ(j.Dropped(AppendStatus::OverLimit), batch.Count() - fit);
  EXPECT_EQ(j.Dropped(), batch.Count() - fit);
  EXPECT_EQ(j.EndSeq(), 11 + fit);
  JournalReader r(j);
  EXPECT_EQ(ReadAll(r), Range(1, 10 + fit));
  // Room again once the worker has committed: the next batch goes in whole.
  j.Release(j.EndSeq() - 1);
  EXPECT_EQ(j.AppendBatch(BatchOf(1, 5)).appended, 5u);
  EXPECT_EQ(j.EndSeq(), 16 + fit);
}

TEST_F(JournalTest, AnEmptyFolderStartsANewJournalWithANewIdentity) {
  std::string first;
  {
    FrameJournal j(Options());
    first = j.Id();
    EXPECT_EQ(first.size(), 16u);
    const fs::perms mode = fs::status(dir_ / "journal.id").permissions();
    EXPECT_EQ(mode & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  fs::remove_all(dir_);
  FrameJournal j(Options());
  EXPECT_NE(j.Id(), first);
  EXPECT_EQ(j.EndSeq(), 1u);
}

// With the database healthy every frame is committed soon after its append: the segment being
// written must go too, or it grows until the disk is full. A small one is kept (no new file per
// commit) until it is worth a new file.
TEST_F(JournalTest, TheWrittenSegmentGoesOnceEverythingInItIsCommitted) {
  FrameJournal j(Options(64 << 20, 64 << 10));
  AppendRange(j, 1, 100);
  const fs::path written = j.SegmentFor(1)->path;
  j.Release(100);
  EXPECT_TRUE(fs::exists(written)) << "a few KiB are no reason for a new file";
  AppendRange(j, 101, 1000);
  ASSERT_EQ(j.SegmentFor(1)->path, written) << "all in one segment";
  j.Release(999);
  EXPECT_TRUE(fs::exists(written)) << "frame 1000 is not committed yet";
  j.Release(1000);
  EXPECT_FALSE(fs::exists(written));
  EXPECT_EQ(j.BytesOnDisk(), 0u);
  EXPECT_EQ(SegmentFiles(), 1u) << "the new segment is there for the next frame";
  EXPECT_EQ(j.EndSeq(), 1001u);
  AppendRange(j, 1001, 1010);
  JournalReader r(j);
  r.Seek(1001);
  EXPECT_EQ(ReadAll(r), Range(1001, 1010));
}

// A commit waits for the frames it covers to be durable; frames the sync thread made durable
// already cost no second sync.
TEST_F(JournalTest, SyncThroughMakesTheFramesDurableOnlyWhenTheyAreNotYet) {
  JournalOptions o = Options();
  o.sync_ms = 60000;  // the sync thread stays out of it
  FrameJournal j(o);
  AppendRange(j, 1, 10);
  EXPECT_EQ(j.DurableEnd(), 1u);
  j.SyncThrough(5);
  EXPECT_EQ(j.DurableEnd(), 11u) << "everything appended before the sync";
  AppendRange(j, 11, 20);
  j.SyncThrough(10);
  EXPECT_EQ(j.DurableEnd(), 11u) << "frame 10 was durable: no sync";
  j.SyncThrough(15);
  EXPECT_EQ(j.DurableEnd(), 21u);
}

TEST_F(JournalTest, TheSizeLimitTurnsFramesAwayUntilReleaseMakesRoom) {
  FrameJournal j(Options(3000, 1000));
  uint32_t accepted = 0;
  for (uint32_t n = 1; n <= 200; ++n) {
    const AppendResult r = j.Append(FrameFor(n));
    accepted += r ? 1 : 0;
    EXPECT_EQ(r.status, r ? AppendStatus::Appended : AppendStatus::OverLimit);
  }
  EXPECT_GT(accepted, 20u);
  EXPECT_LT(accepted, 200u);
  EXPECT_EQ(j.Dropped(AppendStatus::OverLimit), 200u - accepted);
  EXPECT_EQ(j.Dropped(), 200u - accepted);
  EXPECT_LE(j.BytesOnDisk(), 3000u);
  j.Release(j.EndSeq() - 1);
  EXPECT_TRUE(j.Append(FrameFor(1)));
  EXPECT_EQ(j.EndSeq(), accepted + 2u);
}

TEST_F(JournalTest, ATornOrDamagedTailIsCutOffAndAppendingGoesOn) {
  struct Case {
    const char* name;
    int cut;       // bytes removed from the end of the last segment
    bool garbage;  // bytes that are no record appended instead
    uint64_t kept;
  } cases[] = {{"torn record", 3, false, 19}, {"trailing garbage", 0, true, 20}};
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::path last;
    {
      FrameJournal j(Options(1 << 20, 1 << 20));
      AppendRange(j, 1, 20);
      last = j.SegmentFor(1)->path;
    }
    if (c.cut) fs::resize_file(last, fs::file_size(last) - c.cut);
    if (c.garbage)
      std::ofstream(last, std::ios::app) << "not a record at all, but twenty-odd bytes";
    FrameJournal j(Options(1 << 20, 1 << 20));
    EXPECT_EQ(j.OpenNotes().size(), 1u) << c.name;
    EXPECT_EQ(j.EndSeq(), c.kept + 1) << c.name;
    AppendRange(j, 21, 22);
    JournalReader r(j);
    std::vector<uint64_t> expected = Range(1, c.kept + 2);
    EXPECT_EQ(ReadAll(r), expected) << c.name;
  }
}

TEST_F(JournalTest, AReaderFollowsAWriterOnAnotherThread) {
  FrameJournal j(Options(64 << 20, 256 << 10));
  constexpr uint32_t kFrames = 100000;
  std::thread writer([&] {
    for (uint32_t n = 1; n <= kFrames; ++n) j.Append(FrameFor(n));
  });
  JournalReader r(j);
  uint64_t expected = 1;
  while (expected <= kFrames) {
    if (auto f = r.Read()) {
      ASSERT_EQ(f->seq, expected);
      ASSERT_EQ(f->bytes.size(), FrameFor(static_cast<uint32_t>(expected)).size());
      ++expected;
      if (expected % 10000 == 0) j.Release(expected - 1);
    } else {
      j.WaitFor(r.NextSeq(), std::chrono::milliseconds(100));
    }
  }
  writer.join();
  EXPECT_EQ(j.Dropped(), 0u);
}

// The journal on a 4 MiB tmpfs: far less room than the size limit allows.
class SmallDiskTest : public JournalTest {
 protected:
  static constexpr uint64_t kDisk = 4u << 20;
  void SetUp() override {
    JournalTest::SetUp();
    disk_.emplace(dir_, kDisk);
    if (!disk_->Mounted()) GTEST_SKIP() << disk_->Why();
  }
  void TearDown() override {
    disk_.reset();
    JournalTest::TearDown();
  }
  JournalOptions Options(uint32_t room_wait_ms) const {
    JournalOptions o = JournalTest::Options(2048ull << 20, 0);  // the default limit and segments
    o.room_wait_ms = room_wait_ms;
    return o;
  }
  // Frame n: n as four bytes, then 1000 bytes.
  static std::vector<uint8_t> BigFrame(uint32_t n) {
    std::vector<uint8_t> f{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    f.resize(1004, uint8_t(n));
    return f;
  }
  // Appends big frames until one is turned away; the number of frames appended.
  static uint32_t FillUp(FrameJournal& j, uint32_t from, AppendResult& turned) {
    for (uint32_t n = from;; ++n) {
      turned = j.Append(BigFrame(n));
      if (!turned) return n - from;
    }
  }
  // Every segment, oldest first.
  static std::vector<SegmentInfo> Segments(const FrameJournal& j) {
    std::vector<SegmentInfo> all;
    for (auto s = j.SegmentFor(j.FirstSeq()); s; s = j.SegmentFor(s->first + s->count)) {
      all.push_back(*s);
      if (s->count == 0) break;
    }
    return all;
  }

  std::optional<testing::TmpfsMount> disk_;
};

TEST_F(SmallDiskTest, SegmentsAreSizedFromTheFreeSpace) {
  FrameJournal j(Options(0));
  AppendResult turned;
  const uint32_t appended = FillUp(j, 1, turned);
  EXPECT_GT(appended, 3000u) << "the disk is used";
  const std::vector<SegmentInfo> segments = Segments(j);
  EXPECT_GE(segments.size(), 4u);
  for (const SegmentInfo& s : segments)
    EXPECT_LE(s.bytes, kDisk / 4) << s.path << ": at most a quarter of the free space";
}

TEST_F(SmallDiskTest, AFullDiskIsCountedAsSuchAndAppendsResumeOnceRoomIsBack) {
  uint64_t end = 0;
  {
    FrameJournal j(Options(100));
    AppendResult turned;
    FillUp(j, 1, turned);
    EXPECT_EQ(turned.status, AppendStatus::DiskFull);
    EXPECT_EQ(turned.error, ENOSPC);
    const AppendResult again = j.Append(BigFrame(0));
    EXPECT_EQ(again.status, AppendStatus::DiskFull);
    EXPECT_EQ(j.Dropped(AppendStatus::DiskFull), 2u);
    EXPECT_EQ(j.Dropped(AppendStatus::OverLimit), 0u);
    EXPECT_EQ(j.Dropped(AppendStatus::WriteError), 0u);

    // Everything is committed: the room comes back, the written segment included.
    j.Release(j.EndSeq() - 1);
    EXPECT_EQ(j.BytesOnDisk(), 0u);
    const uint64_t first = j.EndSeq();
    const uint32_t more = FillUp(j, static_cast<uint32_t>(first), turned);
    EXPECT_GT(more, 3000u) << "the whole disk is there again";
    EXPECT_EQ(j.Dropped(AppendStatus::DiskFull), 3u);
    end = j.EndSeq();
  }
  // The failed writes left no torn record behind: the journal opens clean, every frame there.
  FrameJournal j(Options(100));
  EXPECT_TRUE(j.OpenNotes().empty()) << j.OpenNotes().front();
  EXPECT_EQ(j.EndSeq(), end);
  JournalReader r(j);
  r.Seek(j.FirstSeq());
  uint64_t expected = j.FirstSeq();
  while (auto f = r.Read()) {
    ASSERT_EQ(f->seq, expected++);
    ASSERT_EQ(f->bytes.size(), 1004u);
  }
  EXPECT_EQ(expected, end);
}

TEST_F(SmallDiskTest, ABatchOnAFullDiskKeepsTheFramesThatFitAndLeavesNoTornRecord) {
  uint64_t end = 0;
  size_t turned_away = 0;
  {
    FrameJournal j(Options(0));
    // Batches of 64 big frames until one does not go in whole.
    BatchResult result;
    for (uint32_t n = 1; result.rest; n += 64) {
      RecordBatch batch;
      for (uint32_t i = n; i < n + 64; ++i) batch.Add(BigFrame(i));
      result = j.AppendBatch(batch);
      turned_away = batch.Count() - result.appended;
    }
    EXPECT_EQ(result.rest.status, AppendStatus::DiskFull);
    EXPECT_EQ(result.rest.error, ENOSPC);
    EXPECT_GT(turned_away, 0u);
    EXPECT_EQ(j.Dropped(AppendStatus::DiskFull), turned_away);
    EXPECT_EQ(j.Dropped(), turned_away);
    end = j.EndSeq();
    EXPECT_GT(end, 3000u) << "the disk is used";
  }
  FrameJournal j(Options(0));
  EXPECT_TRUE(j.OpenNotes().empty()) << j.OpenNotes().front();
  EXPECT_EQ(j.EndSeq(), end);
  JournalReader r(j);
  uint64_t expected = 1;
  while (auto f = r.Read()) {
    ASSERT_EQ(f->seq, expected);
    ASSERT_EQ(f->bytes[0], uint8_t(expected++));
  }
  EXPECT_EQ(expected, end);
}

// The writer is far faster than the disk is large: it waits for the consumer's commits instead
// of dropping frames, one frame or one batch at a time.
TEST_F(SmallDiskTest, NoFrameIsLostWhileTheConsumerCommits) {
  for (const uint32_t batch_size : {1u, 50u}) {
    SCOPED_TRACE("frames per append: " + std::to_string(batch_size));
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    FrameJournal j(Options(5000));
    constexpr uint32_t kFrames = 20000;  // about five times the disk
    std::atomic<bool> written{false};
    std::jthread writer([&] {  // joined however the test ends
      if (batch_size == 1) {
        for (uint32_t n = 1; n <= kFrames; ++n) j.Append(BigFrame(n));
      } else {
        RecordBatch batch;
        for (uint32_t n = 1; n <= kFrames; ++n) {
          batch.Add(BigFrame(n));
          if (n % batch_size == 0 || n == kFrames) {
            j.AppendBatch(batch);
            batch.Clear();
          }
        }
      }
      written.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the disk fills meanwhile
    JournalReader r(j);
    uint64_t expected = 1;
    while (true) {
      if (auto f = r.Read()) {
        ASSERT_EQ(f->seq, expected);
        ASSERT_EQ(f->bytes[0], uint8_t(expected));
        if (expected++ % 200 == 0) j.Release(expected - 1);
      } else if (written.load() && r.NextSeq() >= j.EndSeq()) {
        break;
      } else {
        j.Release(expected - 1);
        j.WaitFor(r.NextSeq(), std::chrono::milliseconds(100));
      }
    }
    writer.join();
    EXPECT_EQ(expected, kFrames + 1u);
    EXPECT_EQ(j.Dropped(), 0u);
  }
}

}  // namespace
}  // namespace tracer::journal

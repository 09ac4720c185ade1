// The frame journal on a real folder: order and numbering across segments and restarts, what
// Release deletes, the size limit, a torn or damaged tail after a crash, and a reader that
// follows a writer on another thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "journal/frame_journal.h"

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
  // Releasing everything keeps the segment being written, and with it the numbering.
  j.Release(1000);
  EXPECT_EQ(SegmentFiles(), 1u);
  AppendRange(j, 231, 231);
  r.Seek(231);
  EXPECT_EQ(ReadAll(r), Range(231, 231));
}

TEST_F(JournalTest, AnEmptyFolderStartsANewJournalWithANewIdentity) {
  std::string first;
  {
    FrameJournal j(Options());
    first = j.Id();
    EXPECT_EQ(first.size(), 16u);
  }
  fs::remove_all(dir_);
  FrameJournal j(Options());
  EXPECT_NE(j.Id(), first);
  EXPECT_EQ(j.EndSeq(), 1u);
}

TEST_F(JournalTest, TheSizeLimitTurnsFramesAwayUntilReleaseMakesRoom) {
  FrameJournal j(Options(3000, 1000));
  uint32_t accepted = 0;
  for (uint32_t n = 1; n <= 200; ++n) accepted += j.Append(FrameFor(n));
  EXPECT_GT(accepted, 20u);
  EXPECT_LT(accepted, 200u);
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

}  // namespace
}  // namespace tracer::journal

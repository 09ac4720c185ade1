// The side lanes' notes of prepared parts: what a lane notes is what the next start reads, parts
// that ended are dropped, and a file cut anywhere (a write torn by a crash) reads as a whole
// prefix of its notes, never as a part nobody noted.
#include "capture/part_notes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tracer {
namespace {

namespace fs = std::filesystem;

class PartNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "part_notes_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::vector<int64_t> Numbers(const std::vector<PreparedPart>& parts) {
    std::vector<int64_t> numbers;
    for (const PreparedPart& part : parts) numbers.push_back(part.transaction);
    return numbers;
  }
  static PreparedPart Part(int64_t transaction, uint64_t position) {
    return PreparedPart{transaction, "0000b5e3", "4f1c2a", position};
  }
  fs::path dir_;
};

TEST_F(PartNotesTest, WhatLanesNoteIsReadAgainUntilItEnded) {
  {
    PartNotes notes(dir_);
    EXPECT_TRUE(notes.Open().empty());
    ASSERT_TRUE(notes.Note(2, Part(100, 7)));
    notes.Ended(2, 100);
    ASSERT_TRUE(notes.Note(2, Part(102, 9)));  // its end is not known: stays
    ASSERT_TRUE(notes.Note(2, Part(104, 11)));
    ASSERT_TRUE(notes.Note(3, Part(103, 9)));
  }
  PartNotes next(dir_);
  const std::vector<PreparedPart> open = next.Open();
  EXPECT_EQ(Numbers(open), (std::vector<int64_t>{102, 104, 103}));
  EXPECT_EQ(open[0].database, "0000b5e3");
  EXPECT_EQ(open[0].journal_id, "4f1c2a");
  EXPECT_EQ(open[0].position, 9u);

  // The settlement ended two of them; the files say so at the start after.
  next.Settled({Part(102, 9), Part(103, 9)});
  EXPECT_EQ(Numbers(next.Open()), (std::vector<int64_t>{104}));
  EXPECT_EQ(Numbers(PartNotes(dir_).Open()), (std::vector<int64_t>{104}));
  // A part of the same number in another database is another part.
  next.Settled({PreparedPart{104, "ffff", "4f1c2a", 11}});
  EXPECT_EQ(Numbers(PartNotes(dir_).Open()), (std::vector<int64_t>{104}));
}

// The notes as a lane wrote them, read back as text.
std::string NotesText(const fs::path& dir, const std::vector<PreparedPart>& parts) {
  fs::create_directories(dir);
  {
    PartNotes notes(dir);
    for (const PreparedPart& part : parts)
      if (!notes.Note(2, part)) return {};
  }
  std::ifstream in(dir / "lane2.parts", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(PartNotesTest, AWriteTornAnywhereReadsAsWholeNotesOnly) {
  // What an earlier write left in the file, and what the torn write was writing over it.
  const std::vector<PreparedPart> older{Part(9876, 5), Part(5432, 6), Part(1098, 7), Part(7654, 8)};
  const std::vector<PreparedPart> newer{Part(1111, 1), Part(2222, 2), Part(3333, 3)};
  const std::string old_text = NotesText(dir_ / "old", older);
  const std::string new_text = NotesText(dir_ / "new", newer);
  ASSERT_FALSE(new_text.empty());
  ASSERT_GT(old_text.size(), new_text.size());
  const std::vector<int64_t> noted{9876, 5432, 1098, 7654, 1111, 2222, 3333};
  for (size_t cut = 0; cut <= new_text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::ofstream(dir_ / "lane2.parts", std::ios::binary | std::ios::trunc)
        << new_text.substr(0, cut) << old_text.substr(cut);
    const std::vector<int64_t> read = Numbers(PartNotes(dir_).Open());
    // The new lines written whole come first; whatever follows is a whole note of either write.
    const auto whole_lines =
        std::count(new_text.begin(), new_text.begin() + static_cast<long>(cut), '\n');
    ASSERT_GE(read.size(), static_cast<size_t>(whole_lines));
    for (long i = 0; i < whole_lines; ++i) EXPECT_EQ(read[i], newer[i].transaction);
    for (const int64_t n : read)
      EXPECT_NE(std::find(noted.begin(), noted.end(), n), noted.end()) << n;
  }
}

TEST_F(PartNotesTest, ANoteThatCannotBeWrittenSaysSo) {
  PartNotes notes(dir_);
  fs::create_directory(dir_ / "lane4.parts");  // a folder where the file would be
  errno = 0;
  EXPECT_FALSE(notes.Note(4, Part(5, 1)));
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(notes.Open().empty());
}

}  // namespace
}  // namespace tracer

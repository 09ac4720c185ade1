// The journal's committed mark on a real folder: it survives reopening, belongs to one journal
// identity, and a damaged note counts as none.
#include "journal/committed_mark.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tracer::journal {
namespace {

namespace fs = std::filesystem;

TEST(CommittedMark, SurvivesReopeningAndBelongsToItsJournal) {
  const fs::path dir =
      fs::temp_directory_path() / ("tracer_committed_mark_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    CommittedMark mark(dir);
    EXPECT_EQ(mark.Last("a1"), std::nullopt) << "a new note holds nothing";
    ASSERT_TRUE(mark.Write("a1", 123456789));
    ASSERT_TRUE(mark.Write("a1", 9));  // shorter than the note before: no tail stays
    EXPECT_EQ(mark.Last("a1"), 9u);
  }
  {
    const CommittedMark mark(dir);
    EXPECT_EQ(mark.Last("a1"), 9u);
    EXPECT_EQ(mark.Last("b2"), std::nullopt) << "another journal's note";
  }
  for (const char* damaged : {"a1 12x\n", "a1 \n", "a1 77", "a1-77\n", ""}) {
    std::ofstream(dir / "committed.mark", std::ios::trunc) << damaged;
    EXPECT_EQ(CommittedMark(dir).Last("a1"), std::nullopt) << damaged;
  }
  fs::remove(dir / "committed.mark");
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    EXPECT_THROW(CommittedMark{dir}, JournalError) << "unwritable folder";
  }
  fs::permissions(dir, fs::perms::owner_all);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tracer::journal

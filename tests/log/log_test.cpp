// The service log: level gate, joined and split lines, hourly and daily files, the line cut,
// concurrent writers and the optional log-server library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/string_list.h"
#include "log/write_log.h"

namespace tracer {
namespace {

namespace fs = std::filesystem;

// Drives the process-wide service log through WriteLog and checks the bytes that reach the disk.
// The fixture gives each test a temporary folder, instance number 3 and a clock that returns now_,
// so file names and time stamps are predictable. A test calls Open first, moves time by assigning
// now_, and reads the hour file back; the log-server tests also read the record kept by the client
// library. Log, clock and configuration outlive a test, so TearDown resets them.
std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s,
                                                int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // With -1, mktime works out itself whether daylight saving applies. With 0, 16:05 on a June day
  // would become 17:05 in a zone with summer time, and the line would land in another hour file.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("log_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    SetLogConfig({.instance = 3});
    now_ = LocalTime(2017, 6, 2, 16, 5, 7, 89);
    // The lambda reads now_ at each call, so a later assignment takes effect at once. It holds a
    // pointer to this fixture and must be replaced before the fixture is destroyed.
    SetLogClock([this] { return now_; });
  }
  void TearDown() override {
    FreeServiceLog();
    SetLogClock({});
    SetLogConfig({});
    fs::remove_all(dir_);
  }
  void Open(const std::string& server_params = "") {
    CreateServiceLogIn(dir_.string() + "/", "tracer", server_params);
    ASSERT_TRUE(ServiceLog);
  }
  fs::path FileAt(const std::string& day, const std::string& name) {
    return dir_ / "Logs" / day / name;
  }
  std::vector<std::string> Lines(const fs::path& path) {
    TStringList lines;
    lines.SetText(ReadFile(path));
    return lines.Lines();
  }

  fs::path dir_;
  std::chrono::system_clock::time_point now_;
};

TEST_F(LogTest, WritesStampedLinesIntoTheHourFileOfTheInstance) {
  Open();
  WriteLog("ReadSettings:: OK", true, false);
  const fs::path file = FileAt("2017_06_02", "3_16_tracer.log");
  EXPECT_EQ(ReadFile(file), "16:05:07.089 ReadSettings:: OK\r\n");
  // The log stays open while the instance changes: the next line must already go to the file of
  // instance 0, so the name cannot be fixed when the log is created.
  SetLogConfig({.instance = 0});
  WriteLog("x", true, false);
  EXPECT_TRUE(fs::exists(FileAt("2017_06_02", "0_16_tracer.log")));
}

TEST_F(LogTest, LevelGateAndForce) {
  Open();
  SetLogConfig({.instance = 3, .level = 0});
  WriteLog("quiet", true, false);
  // A line held back by the level must not even create the folder.
  EXPECT_FALSE(fs::exists(dir_ / "Logs"));
  WriteLog("forced", true, true);
  SetLogConfig({.instance = 3, .level = 1});
  WriteLog("loud", true, false);
  EXPECT_EQ(Lines(FileAt("2017_06_02", "3_16_tracer.log")),
            (std::vector<std::string>{"16:05:07.089 forced", "16:05:07.089 loud"}));
}

TEST_F(LogTest, JoinedAndSplitTexts) {
  struct Case {
    const char* text;
    bool join;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb", true, {"a\\nb"}},
      {"a\r\nb", false, {"a", "b"}},
      {"a\r\nb\r\n", true, {"a\\nb"}},
      {"<        > SQL:\r\nSELECT 1", false, {"<        > SQL:", "SELECT 1"}},
  };
  Open();
  for (const Case& c : cases) {
    const fs::path file = FileAt("2017_06_02", "3_16_tracer.log");
    // Each case starts without a file, so the lines read back are its own; the open log has to
    // create the file again.
    fs::remove(file);
    WriteLog(c.text, c.join, false);
    std::vector<std::string> got;
    // Only the text up to the first blank, the time stamp, is cut off, so the blanks inside "<
    // > SQL:" survive the comparison.
    for (const std::string& line : Lines(file)) got.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(got, c.lines) << c.text;
  }
  // A lone LF is no line end: it is escaped like every other control byte.
  fs::remove(FileAt("2017_06_02", "3_16_tracer.log"));
  WriteLog("a\nb", true, false);
  EXPECT_EQ(ReadFile(FileAt("2017_06_02", "3_16_tracer.log")), "16:05:07.089 a\\x0Ab\r\n");
}

TEST_F(LogTest, BytesOutsidePrintableAsciiAreEscaped) {
  // The first text is built with its length, 12, because it contains a zero byte that would
  // otherwise end it after "APP=sim". The cases also mark the upper edge: "~" (0x7E) passes, 0x7F
  // is escaped.
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {std::string("APP=sim\0\x1B[2J", 12), "APP=sim\\x00\\x1B[2J"},
      {"tab\there\x7F", "tab\\x09here\\x7F"},
      {"cr\rend", "cr\\x0Dend"},
      {"\xD0\x9F\xFF ~ !", "\\xD0\\x9F\\xFF ~ !"},
      {"plain ASCII: [0-9] {a} \\ ok", "plain ASCII: [0-9] {a} \\ ok"},
  };
  Open();
  const fs::path file = FileAt("2017_06_02", "3_16_tracer.log");
  for (const Case& c : cases) {
    fs::remove(file);
    WriteLog(c.text, true, false);
    EXPECT_EQ(ReadFile(file), "16:05:07.089 " + c.logged + "\r\n") << c.logged;
  }
}

TEST_F(LogTest, LogFilesAreNotReadableByOthers) {
  // With the mask cleared, the file shows exactly the mode the log asks for. A mask of 027 would
  // turn even 0666 into the expected 0640 and hide a mode that is too open.
  const mode_t old_mask = ::umask(0);
  Open();
  WriteLog("IAM calling 5551234", true, false);
  ::umask(old_mask);
  const fs::perms perms = fs::status(FileAt("2017_06_02", "3_16_tracer.log")).permissions();
  EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(LogTest, NewHourNewFileNewDayNewDirectory) {
  Open();
  now_ = LocalTime(2017, 6, 2, 16, 59, 59, 999);
  WriteLog("before", true, false);
  now_ = LocalTime(2017, 6, 2, 17, 0, 0, 0);
  WriteLog("after", true, false);
  now_ = LocalTime(2017, 6, 3, 0, 0, 0, 0);
  WriteLog("tomorrow", true, false);
  EXPECT_EQ(ReadFile(FileAt("2017_06_02", "3_16_tracer.log")), "16:59:59.999 before\r\n");
  EXPECT_EQ(ReadFile(FileAt("2017_06_02", "3_17_tracer.log")), "17:00:00.000 after\r\n");
  EXPECT_EQ(ReadFile(FileAt("2017_06_03", "3_00_tracer.log")), "00:00:00.000 tomorrow\r\n");
}

TEST_F(LogTest, LongLineIsCutAt8191Bytes) {
  Open();
  WriteLog(std::string(10000, 'x'), true, false);
  const std::string content = ReadFile(FileAt("2017_06_02", "3_16_tracer.log"));
  // The limit includes the time stamp: 13 bytes of stamp and blank leave room for 8178 of the
  // 10000 characters.
  EXPECT_EQ(content.size(), 8191u);
  EXPECT_EQ(content.back(), 'x') << "a cut line loses its line end";
}

TEST_F(LogTest, ConcurrentWritersNeverMixWithinALine) {
  Open();
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a letter of its own, so a byte from another thread inside a line shows
      // up in the comparison.
      const std::string text =
          "thread " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) WriteLog(text, true, false);
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(FileAt("2017_06_02", "3_16_tracer.log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    // The stamp with its blank takes 13 bytes and "thread " 7, so the thread number is at index
    // 20. One digit is enough only while kThreads is at most 10.
    const int t = line[20] - '0';
    EXPECT_EQ(line, "16:05:07.089 thread " + std::to_string(t) + " " +
                        std::string(200, static_cast<char>('a' + t)));
  }
}

TEST_F(LogTest, NothingIsWrittenAfterTheLogIsFreed) {
  Open();
  FreeServiceLog();
  EXPECT_FALSE(WriteServiceLog("x", "3"));
  // Even a forced line is dropped once the log is gone.
  WriteLog("x", true, true);
  EXPECT_FALSE(fs::exists(dir_ / "Logs"));
}

TEST_F(LogTest, LogServerThatTakesLinesLeavesNoFile) {
  const std::string record = (dir_ / "server.txt").string();
  Open("accept:" + record);
  ASSERT_TRUE(ServiceLog->ServerLoaded());
  EXPECT_TRUE(ServiceLog->LastResult()) << "initialised with 500";
  WriteLog("hello", true, false);
  EXPECT_FALSE(fs::exists(dir_ / "Logs"));
  FreeServiceLog();
  // The log must be freed before this read, since freeing it is what makes the library add
  // "finalized". The fields are exe (empty here), module, instance, text, and 1 for a time above
  // zero.
  EXPECT_EQ(ReadFile(record), "|tracer|3|hello|1\nfinalized\n");
}

TEST_F(LogTest, LogServerThatRefusesLinesFallsBackToTheFile) {
  const std::string record = (dir_ / "server.txt").string();
  Open("refuse:" + record);
  WriteLog("hello", true, false);
  EXPECT_EQ(ReadFile(FileAt("2017_06_02", "3_16_tracer.log")), "16:05:07.089 hello\r\n");
  // The server was offered the line as well, so the file is a fallback and not a replacement.
  EXPECT_NE(ReadFile(record).find("hello"), std::string::npos);
}

TEST_F(LogTest, NoServerParametersMeansTheLibraryIsNotLoaded) {
  Open("");
  EXPECT_FALSE(ServiceLog->ServerLoaded());
}

}  // namespace
}  // namespace tracer

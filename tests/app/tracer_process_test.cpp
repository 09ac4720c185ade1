// The tracer executable's start-up and exit as a user meets them: usage errors, the settings
// section, the crash marker, the single-instance guard and a catalogue that the lint refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "../support/child_process.h"
#include "../support/program_dir_fixture.h"
#include "platform/ini_file.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ProgramDirFixture;
using testing::WaitUntil;

std::string TodayLog(int instance) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char path[64];
  std::snprintf(path, sizeof path, "Logs/%04d_%02d_%02d/%d_%02d_tracer.log", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, instance, tm.tm_hour);
  return path;
}

int RecoveryModeIn(const ProgramDirFixture& dir, const char* section) {
  return TIniFile((dir.Dir() / "tracer.ini").string()).ReadInteger(section, "RecoveryMode", -1);
}

TEST(TracerProcess, InvalidUsageIsLoggedWithInstanceZero) {
  ProgramDirFixture dir("tracer", "usage");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"abc"}, {"2147483647"}}) {
    ChildProcess tracer(dir.Program(), args);
    EXPECT_EQ(tracer.Wait(10s), 2);
  }
  const std::string log = dir.ReadFile(TodayLog(0));
  size_t count = 0;
  for (size_t at = log.find("Invalid usage detected! Terminating.\r\n"); at != std::string::npos;
       at = log.find("Invalid usage detected! Terminating.\r\n", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << log;
}

TEST(TracerProcess, CrashMarkerFollowsTheWayTheProcessEnds) {
  ProgramDirFixture dir("tracer", "marker");
  dir.WriteFile("tracer.ini",
                "; instance three\r\n[Tracer3]\r\nRemoteAddr=127.0.0.1\r\nRecoveryMode=0\r\n");
  {
    ChildProcess tracer(dir.Program(), {"3"});
    ASSERT_TRUE(WaitUntil([&] { return RecoveryModeIn(dir, "Tracer3") == 1; }, 10s));
    EXPECT_NE(dir.ReadFile(TodayLog(3)).find("ReadSettings:: OK"), std::string::npos);
    tracer.Signal(SIGTERM);
    EXPECT_EQ(tracer.Wait(10s), 0);
    EXPECT_EQ(RecoveryModeIn(dir, "Tracer3"), 0);
    EXPECT_EQ(dir.ReadFile("tracer.ini"),
              "; instance three\r\n[Tracer3]\r\nRemoteAddr=127.0.0.1\r\nRecoveryMode=0\r\n");
  }
  {
    ChildProcess tracer(dir.Program(), {"3"});
    ASSERT_TRUE(WaitUntil([&] { return RecoveryModeIn(dir, "Tracer3") == 1; }, 10s));
    tracer.Signal(SIGKILL);
    tracer.Wait(10s);
    EXPECT_EQ(RecoveryModeIn(dir, "Tracer3"), 1) << "a killed run leaves its marker";
    dir.WriteFile("tracer.ini", "[Tracer3]\r\nRemoteAddr=127.0.0.1\r\nRecoveryMode=0\r\n");
  }
  for (int sig : {SIGINT, SIGHUP}) {
    ChildProcess tracer(dir.Program(), {"3"});
    ASSERT_TRUE(WaitUntil([&] { return RecoveryModeIn(dir, "Tracer3") == 1; }, 10s));
    tracer.Signal(sig);  // at any moment of the start-up: the exit sequence still runs
    EXPECT_EQ(tracer.Wait(10s), 0) << "signal " << sig;
    EXPECT_EQ(RecoveryModeIn(dir, "Tracer3"), 0);
  }
}

TEST(TracerProcess, SecondInstanceWithTheSameIdentityIsRefused) {
  ProgramDirFixture dir("tracer", "guard");
  dir.WriteFile("tracer.ini",
                "[Tracer3]\nRemoteAddr=127.0.0.1\nRemotePort=4000\nDBFile=/tmp/a.fdb\n"
                "[Tracer4]\nRemoteAddr=127.0.0.1\nRemotePort=4000\nDBFile=/tmp/a.fdb\n");
  ChildProcess first(dir.Program(), {"3"});
  ASSERT_TRUE(WaitUntil([&] { return RecoveryModeIn(dir, "Tracer3") == 1; }, 10s));

  ChildProcess second(dir.Program(), {"3"});
  EXPECT_EQ(second.Wait(10s), 1);
  EXPECT_NE(dir.ReadFile(TodayLog(3)).find("Same service is already running!"), std::string::npos);
  EXPECT_EQ(RecoveryModeIn(dir, "Tracer3"), 1)
      << "the refused start leaves the running instance's marker";
  EXPECT_TRUE(first.Running());

  // Another identity (here another instance number; likewise another database file) runs beside it.
  ChildProcess other(dir.Program(), {"4"});
  ASSERT_TRUE(WaitUntil([&] { return RecoveryModeIn(dir, "Tracer4") == 1; }, 10s));
  EXPECT_TRUE(other.Running());

  first.Signal(SIGTERM);
  other.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(10s), 0);
  EXPECT_EQ(other.Wait(10s), 0);
}

TEST(TracerProcess, InstancesStartedTogetherKeepEachOthersCrashMarker) {
  ProgramDirFixture dir("tracer", "together");
  std::string ini;
  for (int i = 1; i <= 4; ++i)
    ini += "[Tracer" + std::to_string(i) + "]\nRemoteAddr=127.0.0.1\nRecoveryMode=0\n";
  dir.WriteFile("tracer.ini", ini);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<ChildProcess>> tracers;
    for (int i = 1; i <= 4; ++i)
      tracers.push_back(std::make_unique<ChildProcess>(
          dir.Program(), std::vector<std::string>{std::to_string(i)}));
    const auto all_marked = [&] {
      for (const char* s : {"Tracer1", "Tracer2", "Tracer3", "Tracer4"}) {
        if (RecoveryModeIn(dir, s) != 1) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitUntil(all_marked, 10s)) << "round " << round << ":\n"
                                            << dir.ReadFile("tracer.ini");
    for (auto& tracer : tracers) tracer->Signal(SIGTERM);
    for (auto& tracer : tracers) EXPECT_EQ(tracer->Wait(10s), 0);
    for (const char* s : {"Tracer1", "Tracer2", "Tracer3", "Tracer4"}) {
      EXPECT_EQ(RecoveryModeIn(dir, s), 0) << "round " << round << ", " << s << ":\n"
                                           << dir.ReadFile("tracer.ini");
    }
  }
}

TEST(TracerProcess, UnusableLockFolderIsReportedAsSuch) {
  ProgramDirFixture dir("tracer", "lockdir");
  dir.WriteFile("tracer.ini", "[Tracer3]\nRemoteAddr=127.0.0.1\nRecoveryMode=0\n");
  dir.WriteFile("not-a-folder", "x");
  ::setenv("TRACER_LOCK_DIR", (dir.Dir() / "not-a-folder" / "locks").c_str(), 1);
  ChildProcess tracer(dir.Program(), {"3"});
  EXPECT_EQ(tracer.Wait(10s), 4);
  const std::string log = dir.ReadFile(TodayLog(3));
  EXPECT_NE(log.find("Instance guard: lock folder"), std::string::npos) << log;
  EXPECT_EQ(log.find("Same service is already running!"), std::string::npos) << log;
  EXPECT_EQ(RecoveryModeIn(dir, "Tracer3"), 0) << "no guard, no crash marker";
}

TEST(TracerProcess, AnotherDatabaseFileIsAnotherIdentity) {
  ProgramDirFixture dir("tracer", "dbfile");
  dir.WriteFile("tracer.ini", "[Tracer3]\nRemoteAddr=127.0.0.1\nDBFile=/tmp/a.fdb\n");
  ChildProcess first(dir.Program(), {"3"});
  ASSERT_TRUE(WaitUntil([&] { return RecoveryModeIn(dir, "Tracer3") == 1; }, 10s));
  dir.WriteFile("tracer.ini",
                "[Tracer3]\nRemoteAddr=127.0.0.1\nDBFile=/tmp/b.fdb\nRecoveryMode=0\n");
  ChildProcess second(dir.Program(), {"3"});
  ASSERT_TRUE(WaitUntil([&] { return RecoveryModeIn(dir, "Tracer3") == 1; }, 10s));
  EXPECT_FALSE(second.Wait(500ms).has_value()) << "the second identity keeps running";
  first.Signal(SIGTERM);
  second.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(10s), 0);
  EXPECT_EQ(second.Wait(10s), 0);
}

TEST(TracerProcess, MissingSectionShowsInvalidConfigurationAndWaits) {
  ProgramDirFixture dir("tracer", "invalid");
  dir.WriteFile("tracer.ini", "[Tracer1]\nRemoteAddr=127.0.0.1\n");
  ChildProcess tracer(dir.Program(), {"9"});
  ASSERT_TRUE(WaitUntil(
      [&] {
        return dir.ReadFile(TodayLog(9)).find("Invalid configuration! Please check INI file.") !=
               std::string::npos;
      },
      10s));
  EXPECT_NE(dir.ReadFile(TodayLog(9)).find("ReadSettings:: FAIL"), std::string::npos);
  EXPECT_FALSE(tracer.Wait(300ms).has_value()) << "it waits for the end of the session";
  tracer.Signal(SIGTERM);
  EXPECT_EQ(tracer.Wait(10s), 0);
  EXPECT_NE(dir.ReadFile(TodayLog(9)).find("SERVICE: Closed."), std::string::npos);
  EXPECT_EQ(dir.ReadFile("tracer.ini"), "[Tracer1]\nRemoteAddr=127.0.0.1\n")
      << "no section, nothing written";
}

TEST(TracerProcess, CatalogueWithLintErrorsEndsStartUpWithExitThree) {
  ProgramDirFixture dir("tracer", "catalogue");
  namespace fs = std::filesystem;
  fs::remove(dir.Dir() / "CFG");  // the fixture's link to the shipped catalogues
  fs::copy(fs::path(TRACER_SOURCE_DIR) / "CFG", dir.Dir() / "CFG", fs::copy_options::recursive);
  const fs::path cause = dir.Dir() / "CFG/SS7/Params/CauseIndicators.ini";
  dir.WriteFile("CFG/SS7/Params/CauseIndicators.ini",
                dir.ReadFile("CFG/SS7/Params/CauseIndicators.ini") + "\n[.Extra]\nType=Strng\n");
  std::string text = dir.ReadFile("CFG/SS7/Params/CauseIndicators.ini");
  text.replace(text.find("Octets=1, 1a, 2"), 15, "Size=2000000000");
  dir.WriteFile("CFG/SS7/Params/CauseIndicators.ini", text);
  dir.WriteFile("tracer.ini", "[Tracer4]\nRemoteAddr=127.0.0.1\n");

  FILE* pipe = ::popen(("'" + dir.Program() + "' 4 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buffer;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 3) << out;
  const std::string size =
      cause.string() + ": [General] Size=2000000000: not a size in octets from 0 to 255";
  const std::string type = cause.string() + ": [.Extra] Type=Strng: no field type";
  for (const std::string& line : {size, type}) {
    EXPECT_NE(out.find("error: " + line), std::string::npos) << out;
    EXPECT_NE(dir.ReadFile(TodayLog(4)).find(line), std::string::npos) << dir.ReadFile(TodayLog(4));
  }
  EXPECT_EQ(RecoveryModeIn(dir, "Tracer4"), 0) << "the exit sequence resets the crash marker";
}

TEST(TracerProcess, EndpointBeyondThisHostNeedsAUsableTokenOrExitsWithSix) {
  ProgramDirFixture dir("tracer", "httpaccess");
  dir.WriteFile("empty.token", " \n");
  // 10.255.255.1 is never bound: every case ends before the endpoint starts.
  struct Case {
    const char* settings;
    const char* says;
  };
  const Case cases[] = {
      {"HttpListen=10.255.255.1:9464\n",
       "HTTP: HttpListen=10.255.255.1:9464 listens beyond this host without a token"},
      {"HttpListen=127.0.0.1:0\nHttpToken=missing.token\n",
       "missing.token: cannot read the token file: No such file or directory"},
      {"HttpListen=10.255.255.1:9464\nHttpToken=empty.token\n",
       "empty.token: the token file is empty"},
  };
  for (const Case& c : cases) {
    dir.WriteFile("tracer.ini", std::string("[Tracer5]\nRemoteAddr=127.0.0.1\n") + c.settings);
    ChildProcess tracer(dir.Program(), {"5"});
    EXPECT_EQ(tracer.Wait(10s), 6) << c.settings;
    EXPECT_NE(dir.ReadFile(TodayLog(5)).find(c.says), std::string::npos)
        << dir.ReadFile(TodayLog(5));
  }
  EXPECT_EQ(RecoveryModeIn(dir, "Tracer5"), -1) << "a refused start leaves no crash marker";

  dir.WriteFile("tracer.ini",
                "[Tracer5]\nRemoteAddr=127.0.0.1\nHttpListen=10.255.255.1:9464\nHttpInsecure=1\n");
  ChildProcess tracer(dir.Program(), {"5"});
  ASSERT_TRUE(WaitUntil(
      [&] { return dir.ReadFile(TodayLog(5)).find("(HttpInsecure=1)") != std::string::npos; },
      10s));
  EXPECT_FALSE(tracer.Wait(300ms).has_value()) << "HttpInsecure=1 lets it run";
  tracer.Signal(SIGTERM);
  EXPECT_EQ(tracer.Wait(10s), 0);
}

TEST(TracerProcess, PasswordInASettingsFileOthersCanReadIsWarnedAbout) {
  for (const mode_t mode : {mode_t{0644}, mode_t{0640}}) {
    ProgramDirFixture dir("tracer", "dbpass");
    dir.WriteFile("tracer.ini", "[Tracer6]\nRemoteAddr=127.0.0.1\nDBPass=secret\n");
    ASSERT_EQ(::chmod((dir.Dir() / "tracer.ini").c_str(), mode), 0);
    ChildProcess tracer(dir.Program(), {"6"});
    ASSERT_TRUE(WaitUntil(
        [&] { return dir.ReadFile(TodayLog(6)).find("ReadSettings:: OK") != std::string::npos; },
        10s));
    tracer.Signal(SIGTERM);
    EXPECT_EQ(tracer.Wait(10s), 0);
    const std::string log = dir.ReadFile(TodayLog(6));
    const bool warned = log.find(
                            "tracer.ini holds DBPass and every user of this host can read "
                            "it") != std::string::npos;
    EXPECT_EQ(warned, mode == 0644) << std::oct << mode << "\n" << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << "the password itself is never logged";
  }
}

}  // namespace
}  // namespace tracer

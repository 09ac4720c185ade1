// Reading an instance's section into a Settings object.
#include "app/settings_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/write_log.h"
#include "platform/ini_file.h"
#include "platform/local_ip.h"
#include "platform/settings.h"

namespace tracer {
namespace {

namespace fs = std::filesystem;

class ReadSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove(path_); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  const std::string path_ =
      (fs::temp_directory_path() / ("settings_test_" + std::to_string(::getpid()) + ".ini"))
          .string();
};

TEST_F(ReadSettingsTest, AbsentKeysTakeTheirDefaults) {
  Write("[Tracer3]\nRemoteAddr=10.1.1.1\n");
  const Settings s = ReadSettings(path_, 3);
  ASSERT_TRUE(s.Valid);
  EXPECT_EQ(s.InstanceNumber, 3);
  EXPECT_EQ(s.IniFileName, path_);
  EXPECT_EQ(s.RemoteAddr, "10.1.1.1");
  EXPECT_EQ(s.Protocol, 2147483647);
  EXPECT_EQ(s.DBFile, "");
  EXPECT_EQ(s.DBUser, "SYSDBA");
  EXPECT_EQ(s.DBPass, "");
  EXPECT_EQ(s.DBLang, "WIN1251");
  EXPECT_EQ(s.DBTime, 0);
  EXPECT_EQ(s.RemotePort, "0");
  EXPECT_EQ(s.LocalPort, "0");
  EXPECT_EQ(s.LocalAddr, GetLocalIP());
  EXPECT_EQ(s.ActiveMessages, ",");
  EXPECT_EQ(s.RecoveryMode, 0);
  EXPECT_EQ(s.HttpListen, "");
  EXPECT_EQ(s.HttpToken, "");
  EXPECT_FALSE(s.HttpTokenAll);
  EXPECT_FALSE(s.HttpInsecure);
  EXPECT_EQ(s.HttpMaskDigits, 0);
  EXPECT_EQ(s.HttpMaxConnections, 64);
  EXPECT_EQ(s.RetentionDays, 0);
  EXPECT_EQ(s.LogKeepDays, 30);
  EXPECT_EQ(s.CommitRows, 20000);
  EXPECT_EQ(s.CommitMs, 1000);
  EXPECT_EQ(s.JournalDir, "");
  EXPECT_EQ(s.JournalLimitMB, 2048);
  EXPECT_EQ(s.JournalSyncMs, 100);
  EXPECT_EQ(s.DbTimeoutS, 30);
  EXPECT_TRUE(s.Calls);
  EXPECT_EQ(s.MaxOpenCalls, 1000000);
  EXPECT_EQ(s.CallIdleHours, 24);
  EXPECT_EQ(s.KpiRoutes, 50);
}

TEST_F(ReadSettingsTest, ValuesAndConversions) {
  Write(
      "[Tracer-1]\nRecoveryMode=1\nDBFile=C:\\data\\trace.fdb\nDBTime=$3E8\nProtocol=0x10\n"
      "ActiveMessages=ISUP,SLTM\nLocalAddr=127.0.0.2\nHttpListen=127.0.0.1:9464\nRetentionDays="
      "0x1E\n"
      "LogKeepDays=7\nHttpToken=/etc/tracer/http.token\nHttpTokenAll=1\nHttpInsecure=1\n"
      "HttpMaskDigits=4\nHttpMaxConnections=16\nDbTimeoutS=5\nCommitRows=1\nCommitMs=0\n"
      "JournalDir=/var/spool/tracer\nJournalLimitMB=10\nJournalSyncMs=60000\n"
      "RemoteAddr=127.0.0.1\nRemotePort=4000\nCalls=0\nMaxOpenCalls=500\nCallIdleHours=2\n"
      "KpiRoutes=0\nStoreConnections=2\n"
      "[Tracer2]\nProtocol=ten\nActiveMessages=IAM,\nHttpTokenAll=yes\nHttpMaskDigits=65\n"
      "DbTimeoutS=0\nCommitRows=0\nJournalSyncMs=60001\nCalls=2\nMaxOpenCalls=0\n"
      "CallIdleHours=8761\nKpiRoutes=10001\nStoreConnections=3\n");
  const Settings s = ReadSettings(path_, -1);
  ASSERT_TRUE(s.Valid);
  EXPECT_EQ(s.RecoveryMode, 1);
  EXPECT_EQ(s.DBFile, "C:\\data\\trace.fdb");
  EXPECT_EQ(s.DBTime, 1000);
  EXPECT_EQ(s.Protocol, 16);
  EXPECT_EQ(s.ActiveMessages, "ISUP,SLTM,");
  EXPECT_EQ(s.LocalAddr, "127.0.0.2");
  EXPECT_EQ(s.HttpListen, "127.0.0.1:9464");
  EXPECT_EQ(s.RetentionDays, 30);
  EXPECT_EQ(s.LogKeepDays, 7);
  EXPECT_EQ(s.HttpToken, "/etc/tracer/http.token");
  EXPECT_TRUE(s.HttpTokenAll);
  EXPECT_TRUE(s.HttpInsecure);
  EXPECT_EQ(s.HttpMaskDigits, 4);
  EXPECT_EQ(s.HttpMaxConnections, 16);
  EXPECT_EQ(s.DbTimeoutS, 5);
  EXPECT_EQ(s.CommitRows, 1);
  EXPECT_EQ(s.CommitMs, 0);
  EXPECT_EQ(s.JournalDir, "/var/spool/tracer");
  EXPECT_EQ(s.JournalLimitMB, 10);
  EXPECT_EQ(s.JournalSyncMs, 60000);
  EXPECT_FALSE(s.Calls);
  EXPECT_EQ(s.MaxOpenCalls, 500);
  EXPECT_EQ(s.CallIdleHours, 2);
  EXPECT_EQ(s.KpiRoutes, 0) << "0: every route under other";
  EXPECT_EQ(s.StoreConnections, 2);
  EXPECT_EQ(MakeInstanceMutexName(s), "-1|127.0.0.1:4000|C:/data/trace.fdb");

  const Settings t = ReadSettings(path_, 2);
  ASSERT_TRUE(t.Valid);
  EXPECT_EQ(t.Protocol, 2147483647) << "a value that is not an integer is absent";
  EXPECT_EQ(t.ActiveMessages, "IAM,,");
  EXPECT_FALSE(t.HttpTokenAll) << "a switch is 0 or 1; anything else keeps the default";
  EXPECT_EQ(t.HttpMaskDigits, 0);
  EXPECT_EQ(t.DbTimeoutS, 30) << "out of range (1 to 3600): the default";
  EXPECT_EQ(t.CommitRows, 20000);
  EXPECT_EQ(t.JournalSyncMs, 100);
  EXPECT_TRUE(t.Calls) << "a switch is 0 or 1";
  EXPECT_EQ(t.MaxOpenCalls, 1000000) << "out of range (1 to 100000000): the default";
  EXPECT_EQ(t.CallIdleHours, 24) << "out of range (1 to 8760): the default";
  EXPECT_EQ(t.KpiRoutes, 50) << "out of range (0 to 10000): the default";
  EXPECT_EQ(t.StoreConnections, 2) << "3 to 8 read as the most that is safe";
}

TEST_F(ReadSettingsTest, MissingSectionGivesInvalidDefaults) {
  Write("[Tracer1]\nProtocol=1\nDBFile=x.fdb\n");
  const Settings s = ReadSettings(path_, 4);
  EXPECT_FALSE(s.Valid);
  EXPECT_EQ(s.InstanceNumber, 4);
  EXPECT_EQ(s.Protocol, 2147483647);
  EXPECT_EQ(s.DBFile, "");
  EXPECT_EQ(s.ActiveMessages, "");
}

TEST_F(ReadSettingsTest, CrashMarkerIsSetAndReset) {
  Write("[Tracer1]\r\nRecoveryMode=0\r\n");
  const Settings one = ReadSettings(path_, 1);
  ASSERT_TRUE(MarkRecoveryMode(one));
  EXPECT_EQ(TIniFile(path_).ReadInteger("Tracer1", "RecoveryMode", -1), 1);
  ResetRecoveryMode(one);
  EXPECT_EQ(TIniFile(path_).ReadInteger("Tracer1", "RecoveryMode", -1), 0);
  const Settings nine = ReadSettings(path_, 9);
  EXPECT_FALSE(MarkRecoveryMode(nine)) << "no section, nothing written";
  ResetRecoveryMode(nine);
  EXPECT_FALSE(TIniFile(path_).SectionExists("Tracer9"));
}

// What reading tells the log: the OK line passes the level just read (Protocol=0 leaves it out),
// while a value out of range is named with its file, section and key whatever the level.
TEST_F(ReadSettingsTest, LogLinesFollowTheLevelJustRead) {
  const fs::path dir =
      fs::path(path_).parent_path() / ("settings_log_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto at = std::chrono::system_clock::now();
  SetLogClock([at] { return at; });
  CreateServiceLogIn(dir.string() + "/", "tracer", "");
  ASSERT_TRUE(ServiceLog);
  const auto log_text = [&] {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "Logs")) {
      if (!entry.is_regular_file()) continue;
      std::ostringstream text;
      text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      all += text.str();
    }
    return all;
  };
  Write("[Tracer1]\nProtocol=0\nCommitMs=-5\n[Tracer2]\nProtocol=1\n");
  EXPECT_EQ(ReadSettings(path_, 1).CommitMs, 1000);
  std::string text = log_text();
  EXPECT_EQ(text.find("ReadSettings:: OK"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadSettings:: " + path_ +
                      " [Tracer1] CommitMs=-5 is not a whole number from 0 to 3600000; using 1000"),
            std::string::npos)
      << text;
  EXPECT_TRUE(ReadSettings(path_, 2).Valid);
  EXPECT_NE(log_text().find("ReadSettings:: OK"), std::string::npos);
  Write("[Tracer3]\nProtocol=0\nStoreConnections=5\n");
  EXPECT_EQ(ReadSettings(path_, 3).StoreConnections, 2);
  text = log_text();
  EXPECT_NE(text.find("ReadSettings:: " + path_ +
                      " [Tracer3] StoreConnections=5: more than 2 can stop storing for good while "
                      "another program reads the tables; using 2"),
            std::string::npos)
      << text;
  FreeServiceLog();
  SetLogClock({});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tracer

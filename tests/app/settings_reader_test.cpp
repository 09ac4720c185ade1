// Reading an instance's section into the settings globals.
#include "app/settings_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ini_file.h"
#include "platform/local_ip.h"
#include "platform/settings.h"

namespace tracer {
namespace {

namespace fs = std::filesystem;

class ReadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsToDefaults();
    IniFileName =
        (fs::temp_directory_path() / ("settings_test_" + std::to_string(::getpid()) + ".ini"))
            .string();
  }
  void TearDown() override {
    fs::remove(IniFileName);
    ResetSettingsToDefaults();
  }
  void Write(const std::string& text) { std::ofstream(IniFileName, std::ios::binary) << text; }
};

TEST_F(ReadSettingsTest, AbsentKeysTakeTheirDefaults) {
  Write("[Tracer3]\nRemoteAddr=10.1.1.1\n");
  InstanceNumber = 3;
  ASSERT_EQ(ReadSettings(), 0);
  EXPECT_EQ(RemoteAddr, "10.1.1.1");
  EXPECT_EQ(Protocol, 2147483647);
  EXPECT_EQ(DBUser, "SYSDBA");
  EXPECT_EQ(DBPass, "");
  EXPECT_EQ(DBLang, "WIN1251");
  EXPECT_EQ(RemotePort, "0");
  EXPECT_EQ(LocalPort, "0");
  EXPECT_EQ(LocalAddr, GetLocalIP());
  EXPECT_EQ(ActiveMessages, ",");
  EXPECT_EQ(RecoveryMode, 0);
  EXPECT_EQ(HttpListen, "");
  EXPECT_EQ(HttpToken, "");
  EXPECT_FALSE(HttpTokenAll);
  EXPECT_FALSE(HttpInsecure);
  EXPECT_EQ(HttpMaskDigits, 0);
  EXPECT_EQ(HttpMaxConnections, 64);
  EXPECT_EQ(RetentionDays, 0);
  EXPECT_EQ(LogKeepDays, 30);
  EXPECT_EQ(DbTimeoutS, 30);
}

TEST_F(ReadSettingsTest, ValuesAndConversions) {
  Write(
      "[Tracer-1]\nRecoveryMode=1\nDBFile=C:\\data\\trace.fdb\nDBTime=$3E8\nProtocol=0x10\n"
      "ActiveMessages=ISUP,SLTM\nLocalAddr=127.0.0.2\nHttpListen=127.0.0.1:9464\nRetentionDays="
      "0x1E\n"
      "LogKeepDays=7\nHttpToken=/etc/tracer/http.token\nHttpTokenAll=1\nHttpInsecure=1\n"
      "HttpMaskDigits=4\nHttpMaxConnections=16\nDbTimeoutS=5\n"
      "[Tracer2]\nProtocol=ten\nActiveMessages=IAM,\nHttpTokenAll=yes\nHttpMaskDigits=65\n"
      "DbTimeoutS=0\n");
  InstanceNumber = -1;
  ASSERT_EQ(ReadSettings(), 0);
  EXPECT_EQ(RecoveryMode, 1);
  EXPECT_EQ(DBTime, 1000);
  EXPECT_EQ(Protocol, 16);
  EXPECT_EQ(ActiveMessages, "ISUP,SLTM,");
  EXPECT_EQ(LocalAddr, "127.0.0.2");
  EXPECT_EQ(HttpListen, "127.0.0.1:9464");
  EXPECT_EQ(RetentionDays, 30);
  EXPECT_EQ(LogKeepDays, 7);
  EXPECT_EQ(HttpToken, "/etc/tracer/http.token");
  EXPECT_TRUE(HttpTokenAll);
  EXPECT_TRUE(HttpInsecure);
  EXPECT_EQ(HttpMaskDigits, 4);
  EXPECT_EQ(HttpMaxConnections, 16);
  EXPECT_EQ(DbTimeoutS, 5);
  RemoteAddr = "127.0.0.1";
  RemotePort = "4000";
  EXPECT_EQ(MakeInstanceMutexName(), "-1|127.0.0.1:4000|C:/data/trace.fdb");

  ResetSettingsToDefaults();
  InstanceNumber = 2;
  ASSERT_EQ(ReadSettings(), 0);
  EXPECT_EQ(Protocol, 2147483647) << "a value that is not an integer is absent";
  EXPECT_EQ(ActiveMessages, "IAM,,");
  EXPECT_FALSE(HttpTokenAll) << "a switch is 0 or 1; anything else keeps the default";
  EXPECT_EQ(HttpMaskDigits, 0);
  EXPECT_EQ(DbTimeoutS, 30) << "out of range (1 to 3600): the default";
}

TEST_F(ReadSettingsTest, MissingSectionLeavesTheGlobalsAlone) {
  Write("[Tracer1]\nProtocol=1\n");
  InstanceNumber = 4;
  EXPECT_EQ(ReadSettings(), -1);
  EXPECT_EQ(Protocol, 2147483647);
  EXPECT_EQ(ActiveMessages, "");
}

TEST_F(ReadSettingsTest, CrashMarkerIsSetAndReset) {
  Write("[Tracer1]\r\nRecoveryMode=0\r\n");
  InstanceNumber = 1;
  ASSERT_TRUE(MarkRecoveryMode());
  EXPECT_EQ(TIniFile(IniFileName).ReadInteger("Tracer1", "RecoveryMode", -1), 1);
  ResetRecoveryMode();
  EXPECT_EQ(TIniFile(IniFileName).ReadInteger("Tracer1", "RecoveryMode", -1), 0);
  InstanceNumber = 9;
  EXPECT_FALSE(MarkRecoveryMode()) << "no section, nothing written";
  ResetRecoveryMode();
  EXPECT_FALSE(TIniFile(IniFileName).SectionExists("Tracer9"));
}

}  // namespace
}  // namespace tracer

// Profile-file semantics of the INI reader and the byte-exact writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ini_file.h"
#include "platform/instance_lock.h"

namespace tracer {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ini_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "tracer.ini").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(IniFileTest, ReadsTheSameWhateverTheLineEndsCommentsAndMark) {
  const std::string body =
      "; settings\n[tracer3]\n  DBFile =  \"/var/lib/db.fdb\"  \n\nProtocol=0x10\nprotocol=5\n"
      "Quoted='x'\nBad=ten\n[Other]\nKey=v\n";
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {body, crlf, "\xEF\xBB\xBF" + body}) {
    Write(text);
    const TIniFile ini(path_);
    EXPECT_TRUE(ini.SectionExists("Tracer3"));
    EXPECT_EQ(ini.ReadString("TRACER3", "dbfile", ""), "/var/lib/db.fdb");
    EXPECT_EQ(ini.ReadInteger("Tracer3", "Protocol", 0), 16) << "the first occurrence wins";
    EXPECT_EQ(ini.ReadString("Tracer3", "Quoted", ""), "x");
    EXPECT_EQ(ini.ReadInteger("Tracer3", "Bad", 7), 7) << "not an integer reads as absent";
    EXPECT_EQ(ini.ReadString("Tracer3", "Key", "none"), "none") << "keys stay in their section";
    EXPECT_EQ(ini.ReadSection("Tracer3"), (std::vector<std::string>{"DBFile", "Protocol", "Quoted", "Bad"}));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"tracer3", "Other"}));
  }
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsAsEmpty) {
  EXPECT_FALSE(TIniFile(path_).SectionExists("Tracer1"));
  std::filesystem::create_directories(path_);  // a directory where the file should be
  EXPECT_FALSE(TIniFile(path_).SectionExists("Tracer1"));
  EXPECT_EQ(TIniFile(path_).ReadString("Tracer1", "DBFile", "d"), "d");
}

TEST_F(IniFileTest, ValuesAreCutTo2047Characters) {
  Write("[S]\nLong=" + std::string(3000, 'v') + "\n");
  EXPECT_EQ(TIniFile(path_).ReadString("S", "Long", "").size(), 2047u);
}

TEST_F(IniFileTest, WritingAKeyKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"replace, CR LF", "; top\r\n[Tracer1]\r\nRecoveryMode = 0\r\nDBFile=x ; y\r\n[Tracer2]\r\nRecoveryMode=0\r\n",
       "; top\r\n[Tracer1]\r\nRecoveryMode=1\r\nDBFile=x ; y\r\n[Tracer2]\r\nRecoveryMode=0\r\n"},
      {"add after last line, LF", "[Tracer1]\nDBFile=x\n\n[Debug]\ntracer=\n",
       "[Tracer1]\nDBFile=x\nRecoveryMode=1\n\n[Debug]\ntracer=\n"},
      {"add at end without final line end", "[Tracer1]\nDBFile=x", "[Tracer1]\nDBFile=x\nRecoveryMode=1\n"},
      {"new section", "[Other]\r\nA=1\r\n", "[Other]\r\nA=1\r\n[Tracer1]\r\nRecoveryMode=1\r\n"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteInteger("Tracer1", "RecoveryMode", 1)) << c.name;
    EXPECT_EQ(Read(), c.after) << c.name;
    EXPECT_EQ(TIniFile(path_).ReadInteger("Tracer1", "RecoveryMode", -1), 1) << c.name;
    EXPECT_EQ(ini.ReadInteger("Tracer1", "RecoveryMode", -1), 1) << c.name << ": the object sees its write";
  }
}

TEST(InstanceLockTest, OneHolderPerNameUntilReleased) {
  const std::string name = "3|127.0.0.1:4000|/tmp/test-" + std::to_string(::getpid()) + ".fdb";
  InstanceLock first;
  ASSERT_TRUE(first.Acquire(name));
  InstanceLock second;
  EXPECT_FALSE(second.Acquire(name));
  InstanceLock other;
  EXPECT_TRUE(other.Acquire(name + "x"));
  InstanceLock unnamed1, unnamed2;
  EXPECT_TRUE(unnamed1.Acquire(""));
  EXPECT_TRUE(unnamed2.Acquire("")) << "an unnamed guard never already exists";
  first.Release();
  EXPECT_TRUE(second.Acquire(name));
}

}  // namespace
}  // namespace tracer

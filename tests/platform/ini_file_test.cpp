// Profile-file semantics of the INI reader, the byte-exact and safe writer, and the instance guard.
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/file_replace.h"
#include "platform/instance_lock.h"

namespace tracer {
namespace {

// Each test gets a folder of its own, named after the process and the test, so runs at the same
// time do not meet. tracer.ini itself is not created: a test that wants it calls Write.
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
  // Binary here and in Read, since the tests compare line ends. The temporary stream is closed at
  // the end of the statement, so the text is in the file before a reader opens it.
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
  // Several traps in one text: an indented key, blanks round the value, quotes, a key twice in
  // different case, a value that is no number, and a key that stands in another section.
  const std::string body =
      "; settings\n[tracer3]\n  DBFile =  \"/var/lib/db.fdb\"  \n\nProtocol=0x10\nprotocol=5\n"
      "Quoted='x'\nBad=ten\n[Other]\nKey=v\n";
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // LF alone, CR LF, and LF behind a UTF-8 byte order mark.
  for (const std::string& text : {body, crlf, "\xEF\xBB\xBF" + body}) {
    Write(text);
    const TIniFile ini(path_);
    EXPECT_TRUE(ini.SectionExists("Tracer3"));
    EXPECT_EQ(ini.ReadString("TRACER3", "dbfile", ""), "/var/lib/db.fdb");
    // 0x10 is read as hexadecimal, and the later protocol=5 is the same key since case does not
    // count.
    EXPECT_EQ(ini.ReadInteger("Tracer3", "Protocol", 0), 16) << "the first occurrence wins";
    EXPECT_EQ(ini.ReadString("Tracer3", "Quoted", ""), "x");
    EXPECT_EQ(ini.ReadInteger("Tracer3", "Bad", 7), 7) << "not an integer reads as absent";
    EXPECT_EQ(ini.ReadString("Tracer3", "Key", "none"), "none") << "keys stay in their section";
    // Names come in file order and in the spelling of their first occurrence, so protocol is not
    // listed again.
    EXPECT_EQ(ini.ReadSection("Tracer3"),
              (std::vector<std::string>{"DBFile", "Protocol", "Quoted", "Bad"}));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"tracer3", "Other"}));
  }
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsAsEmpty) {
  EXPECT_FALSE(TIniFile(path_).SectionExists("Tracer1"));
  // Linux opens a directory for reading and fails at the read, so looking at the open alone would
  // not notice this case.
  std::filesystem::create_directories(path_);  // a directory where the file should be
  EXPECT_FALSE(TIniFile(path_).SectionExists("Tracer1"));
  EXPECT_EQ(TIniFile(path_).ReadString("Tracer1", "DBFile", "d"), "d");
}

TEST_F(IniFileTest, ValuesAreCutTo2047Characters) {
  Write("[S]\nLong=" + std::string(3000, 'v') + "\n");
  EXPECT_EQ(TIniFile(path_).ReadString("S", "Long", "").size(), 2047u);
}

TEST_F(IniFileTest, WritingAKeyKeepsEveryOtherByte) {
  // before and after are whole file contents, so a byte changed anywhere besides the key shows. In
  // the cases with a lone CR the missing LF completes that line end; a full CR LF added there
  // would leave a stray CR in the file.
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"replace, CR LF",
       "; top\r\n[Tracer1]\r\nRecoveryMode = 0\r\nDBFile=x ; y\r\n[Tracer2]\r\nRecoveryMode=0\r\n",
       "; top\r\n[Tracer1]\r\nRecoveryMode=1\r\nDBFile=x ; y\r\n[Tracer2]\r\nRecoveryMode=0\r\n"},
      {"add after last line, LF", "[Tracer1]\nDBFile=x\n\n[Debug]\ntracer=\n",
       "[Tracer1]\nDBFile=x\nRecoveryMode=1\n\n[Debug]\ntracer=\n"},
      {"add at end without final line end", "[Tracer1]\nDBFile=x",
       "[Tracer1]\nDBFile=x\nRecoveryMode=1\n"},
      {"new section", "[Other]\r\nA=1\r\n", "[Other]\r\nA=1\r\n[Tracer1]\r\nRecoveryMode=1\r\n"},
      {"add after a last line ending in a lone CR", "[Tracer1]\r\nDBFile=x\r",
       "[Tracer1]\r\nDBFile=x\r\nRecoveryMode=1\r\n"},
      {"new section after a lone CR", "[Other]\r\nA=1\r",
       "[Other]\r\nA=1\r\n[Tracer1]\r\nRecoveryMode=1\r\n"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    const TIniFile before(path_);
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteInteger("Tracer1", "RecoveryMode", 1)) << c.name;
    EXPECT_EQ(Read(), c.after) << c.name;
    EXPECT_EQ(TIniFile(path_).ReadInteger("Tracer1", "RecoveryMode", -1), 1) << c.name;
    EXPECT_EQ(ini.ReadInteger("Tracer1", "RecoveryMode", -1), 1)
        << c.name << ": the object sees its write";
    // A key the case does not have reads as ? both times, which also shows that the write did not
    // create it.
    for (const auto& [section, key] : {std::pair{"Tracer1", "DBFile"}, std::pair{"Other", "A"}}) {
      EXPECT_EQ(TIniFile(path_).ReadString(section, key, "?"), before.ReadString(section, key, "?"))
          << c.name << ": " << section << "." << key << " keeps its value";
    }
  }
}

TEST_F(IniFileTest, RewriteKeepsModeAndWritesThroughALink) {
  // Under this mask a file created with the usual 0666 would come out as 0644, so the 0600 below
  // has to be the writer's own choice.
  const mode_t old_mask = ::umask(022);
  // A new file is private: it may come to hold DBPass.
  ASSERT_TRUE(TIniFile(path_).WriteString("Tracer1", "DBPass", "secret"));
  EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0600));
  ::chmod(path_.c_str(), 0640);
  ASSERT_TRUE(TIniFile(path_).WriteInteger("Tracer1", "RecoveryMode", 1));
  EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0640));
  ::umask(old_mask);

  // tracer.ini as a link into a settings folder: the link stays, its target changes.
  const auto real = dir_ / "etc" / "settings.ini";
  std::filesystem::create_directories(real.parent_path());
  std::filesystem::rename(path_, real);
  // The relative target is resolved from the folder of the link, so it leads to real. Renaming a
  // new file over path_ itself would replace the link and leave the old content in settings.ini,
  // which the checks below would catch.
  std::filesystem::create_symlink("etc/settings.ini", path_);
  ASSERT_TRUE(TIniFile(path_).WriteInteger("Tracer1", "RecoveryMode", 0));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(TIniFile(real.string()).ReadInteger("Tracer1", "RecoveryMode", -1), 0);
  EXPECT_EQ(TIniFile(real.string()).ReadString("Tracer1", "DBPass", ""), "secret");
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "etc")) {
    EXPECT_EQ(e.path().filename(), "settings.ini") << "no temporary file is left behind";
  }
}

TEST_F(IniFileTest, TemporaryFileHasItsFinalModeBeforeAnyByte) {
  // The mask can only take bits away: 0640 under 077 would be created as 0600, so the mode has to
  // be set explicitly after creation.
  const struct {
    mode_t mode;
    mode_t umask;
  } cases[] = {{0600, 022}, {0640, 077}, {0644, 0}, {0400, 022}};
  for (const auto& c : cases) {
    const mode_t old_mask = ::umask(c.umask);
    std::string temp;
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    UniqueFd fd = CreateTemporaryBeside(path_, c.mode, ::geteuid(), ::getegid(), temp);
    ::umask(old_mask);
    ASSERT_TRUE(fd) << std::oct << c.mode;
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode << " umask " << c.umask;
    EXPECT_EQ(st.st_size, 0);
    // The same folder means the same file system, which a rename over the file needs.
    EXPECT_EQ(temp.rfind(path_, 0), 0u) << "beside the file it replaces: " << temp;
    std::filesystem::remove(temp);
  }
}

TEST_F(IniFileTest, ConcurrentWritersKeepEachOthersKeys) {
  // Every writer read the file before the others wrote, as instances starting together do.
  Write("[Tracer1]\n[Tracer2]\n[Tracer3]\n[Tracer4]\n");
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<TIniFile>> files;
    // All four hold the text from before this round. A writer that put its own copy back would
    // return the other instances' keys to the value of the previous round, so WriteInteger has to
    // work on the present content of the file.
    for (int i = 1; i <= 4; ++i) files.push_back(std::make_unique<TIniFile>(path_));
    std::vector<std::thread> writers;
    for (int i = 1; i <= 4; ++i) {
      writers.emplace_back([&, i] {
        files[i - 1]->WriteInteger("Tracer" + std::to_string(i), "RecoveryMode", round);
      });
    }
    for (std::thread& t : writers) t.join();
    const TIniFile result(path_);
    for (int i = 1; i <= 4; ++i) {
      ASSERT_EQ(result.ReadInteger("Tracer" + std::to_string(i), "RecoveryMode", -1), round)
          << "round " << round << ", instance " << i << ":\n"
          << Read();
    }
  }
}

TEST(InstanceLockTest, OneHolderPerNameUntilReleased) {
  const std::string name = "3|127.0.0.1:4000|/tmp/test-" + std::to_string(::getpid()) + ".fdb";
  InstanceLock first;
  ASSERT_EQ(first.Acquire(name), LockResult::Taken);
  InstanceLock second;
  // Both guards are in one process, so a lock that the system keeps per process, such as a POSIX
  // record lock, would not refuse this one by itself.
  EXPECT_EQ(second.Acquire(name), LockResult::HeldElsewhere);
  InstanceLock other;
  EXPECT_EQ(other.Acquire(name + "x"), LockResult::Taken);
  InstanceLock unnamed1, unnamed2;
  EXPECT_EQ(unnamed1.Acquire(""), LockResult::Taken);
  EXPECT_EQ(unnamed2.Acquire(""), LockResult::Taken) << "an unnamed guard never already exists";
  first.Release();
  EXPECT_EQ(second.Acquire(name), LockResult::Taken);
}

class InstanceLockFolderTest : public IniFileTest {
 protected:
  void SetUp() override {
    // The base comes first because it sets dir_. The lock folder is not created here, so that each
    // test decides its state.
    IniFileTest::SetUp();
    lock_dir_ = dir_ / "locks";
    ::setenv("TRACER_LOCK_DIR", lock_dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TRACER_LOCK_DIR");
    IniFileTest::TearDown();
  }
  std::filesystem::path lock_dir_;
};

TEST_F(InstanceLockFolderTest, MissingFolderIsCreatedPrivate) {
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire("1|a:1|db"), LockResult::Taken) << lock.Error();
  EXPECT_EQ(std::filesystem::status(lock_dir_).permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(InstanceLock::LockFileFor("1|a:1|db")).permissions(),
            std::filesystem::perms(0600));
}

TEST_F(InstanceLockFolderTest, PlantedLinkIsRefusedAndItsTargetUnchanged) {
  // Mode 0700 makes the folder acceptable, so the refusal can come from the link alone.
  std::filesystem::create_directories(lock_dir_);
  ::chmod(lock_dir_.c_str(), 0700);
  const std::string victim = (dir_ / "victim.txt").string();
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, InstanceLock::LockFileFor("1|a:1|db"));
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire("1|a:1|db"), LockResult::FolderError);
  EXPECT_NE(lock.Error().find(lock_dir_.string()), std::string::npos) << lock.Error();
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
}

TEST_F(InstanceLockFolderTest, FolderOthersCanWriteOrOwnIsRefused) {
  std::filesystem::create_directories(lock_dir_);
  // Write permission for group and others, for the group alone, and for others alone.
  for (mode_t mode : {0777, 0770, 0703}) {
    ::chmod(lock_dir_.c_str(), mode);
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire("1|a:1|db"), LockResult::FolderError) << std::oct << mode;
    EXPECT_NE(lock.Error().find("writable by other users"), std::string::npos) << lock.Error();
  }
  ::chmod(lock_dir_.c_str(), 0700);
  if (::geteuid() == 0) {  // only root can give the folder away
    // The mode is back at 0700, so the owner is the only ground left for refusing.
    ASSERT_EQ(::chown(lock_dir_.c_str(), 65534, 65534), 0);
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire("1|a:1|db"), LockResult::FolderError);
    EXPECT_NE(lock.Error().find("belongs to user 65534"), std::string::npos) << lock.Error();
  }
}

TEST_F(InstanceLockFolderTest, UnusableFolderIsAFolderErrorNotABusyGuard) {
  // A plain file where a parent folder should be makes the creation fail for root as well, whom
  // permission bits would not stop.
  std::ofstream((dir_ / "file").string()) << "x";
  ::setenv("TRACER_LOCK_DIR", (dir_ / "file" / "locks").c_str(), 1);
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire("1|a:1|db"), LockResult::FolderError);
  EXPECT_NE(lock.Error().find("lock folder"), std::string::npos) << lock.Error();
}

}  // namespace
}  // namespace tracer

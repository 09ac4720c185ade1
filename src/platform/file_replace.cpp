/*
 * Rewrites a file by way of a temporary file and a rename, with a lock around the whole change. A
 * caller resolves links first, opens a LockedFile on the result, reads through it and passes its
 * Stat to ReplaceFileContents while the lock object still lives. The rename puts a new inode under
 * the path, which is why Open compares the inode it locked with the one the path names now.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tracer {

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string ResolveFileLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // Some file systems, /proc among them, report size 0 for a link, hence the fallback. readlink
    // adds no terminator, so the string is cut to the count it returns.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n <= 0) return current;
    link.resize(static_cast<size_t>(n));
    current = link.front() == '/' ? link : DirectoryOf(current) + "/" + link;
  }
  return current;
}

std::optional<LockedFile> LockedFile::Open(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::nullopt;
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return std::nullopt;
    struct stat held {};
    struct stat now {};
    if (::fstat(fd.get(), &held) != 0) return std::nullopt;
    // A writer that held the lock before us may have renamed a new file over the path.
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      return LockedFile(std::move(fd), held);
    }
  }
  return std::nullopt;
}

std::optional<std::string> LockedFile::ReadAll() const {
  std::string text;
  char buffer[8192];
  // pread with its own offset leaves the descriptor's position alone, so repeated calls each start
  // at the first byte.
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

UniqueFd CreateTemporaryBeside(const std::string& target, mode_t mode, uid_t uid, gid_t gid,
                               std::string& temp_path) {
  std::string name = target + ".XXXXXX";
  // mkostemp creates the file 0600, exclusively, never through a link.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return fd;
  temp_path = name;
  if ((uid != ::geteuid() || gid != ::getegid()) && ::fchown(fd.get(), uid, gid) != 0) {
    // The group and other bits were meant for the original owner and group: 0664 becomes 0600
    // here.
    mode &= static_cast<mode_t>(~(S_IRWXG | S_IRWXO));
  }
  // After fchown, which clears set-id bits; fchmod is not narrowed by the umask.
  if (::fchmod(fd.get(), mode & 07777) != 0) {
    ::unlink(name.c_str());
    temp_path.clear();
    return UniqueFd();
  }
  return fd;
}

bool ReplaceFileContents(const std::string& target, std::string_view contents,
                         const struct stat& original) {
  std::string temp;
  UniqueFd fd =
      CreateTemporaryBeside(target, original.st_mode, original.st_uid, original.st_gid, temp);
  if (!fd) return false;
  // The data is synced before the rename, or a crash could leave the path naming a file whose
  // contents never reached the disk. release gives up the descriptor first, so that it is not
  // closed a second time.
  if (!WriteAll(fd.get(), contents) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
      ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with its folder.
  if (UniqueFd dir(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    ::fsync(dir.get());
  }
  return true;
}

}  // namespace tracer

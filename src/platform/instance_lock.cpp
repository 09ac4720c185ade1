/*
 * Turns a guard name into a hashed file name and holds an exclusive flock on that file for as long
 * as the guard is held. Acquire drops the old lock, opens and checks the directory, opens the file
 * relative to that directory's descriptor, locks it and then writes the name into it. The three
 * free functions at the end share one InstanceLock object per process, so taking, asking and
 * closing act on the same state.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace tracer {

namespace {
// The result becomes the lock file's name, so processes that are to exclude each other need the
// same constants and byte order here. Reading the text as unsigned char keeps bytes above 127 from
// being sign-extended into the hash.
uint64_t Fnv1a64(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Opens the lock directory, creating it (0700) when missing, and checks that nobody but the
// effective user can place files in it.
UniqueFd OpenOwnDirectory(const std::string& dir, std::string& error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "lock folder " + dir + ": " + std::strerror(errno);
    return UniqueFd();
  }
  // The checks below run on this descriptor, and Acquire opens the lock file through it, so
  // swapping the path afterwards cannot replace the directory that was checked.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    error = "lock folder " + dir + ": " + std::strerror(errno);
    return UniqueFd();
  }
  if (st.st_uid != ::geteuid()) {
    error = "lock folder " + dir + " belongs to user " + std::to_string(st.st_uid) +
            ", not to user " + std::to_string(::geteuid());
    return UniqueFd();
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "lock folder " + dir + " is writable by other users";
    return UniqueFd();
  }
  // The folder must also be usable: a read-only one is an error of its own, not a busy guard.
  if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = "lock folder " + dir + ": " + std::strerror(errno);
    return UniqueFd();
  }
  return fd;
}

// Built on first use; at a normal exit its destructor releases the lock.
InstanceLock& ProcessInstanceLock() {
  static InstanceLock lock;
  return lock;
}
}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), held_(other.held_) {
  other.fd_ = -1;
  other.held_ = false;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    held_ = other.held_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  Release();
}

std::string InstanceLock::LockDirectory() {
  // Processes compete only when they arrive at the same directory. A variable that is set but
  // empty counts as unset: user 1000 with neither variable set gets /tmp/tracer-locks-1000.
  if (const char* dir = std::getenv("TRACER_LOCK_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (::geteuid() == 0) return "/run/lock/tracer";
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tracer-locks-" +
         std::to_string(::geteuid());
}

std::string InstanceLock::LockFileFor(std::string_view name) {
  // Sixteen hexadecimal digits and the terminator; a hash of 0x1f gives 000000000000001f.lock.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(Fnv1a64(name.substr(0, 260))));
  return LockDirectory() + "/" + hex + ".lock";
}

LockResult InstanceLock::Acquire(std::string_view name) {
  // Releasing comes first because flock treats a second open of the same file as a rival even
  // within one process: taking the same name again would otherwise report HeldElsewhere. A failed
  // Acquire therefore leaves no earlier lock in place.
  Release();
  error_.clear();
  if (name.empty()) {
    held_ = true;
    return LockResult::Taken;
  }
  const std::string dir = LockDirectory();
  const UniqueFd dir_fd = OpenOwnDirectory(dir, error_);
  if (!dir_fd) return LockResult::FolderError;
  const std::string path = LockFileFor(name);
  const std::string file = path.substr(path.rfind('/') + 1);
  // O_NOFOLLOW: a link planted under the lock name is refused, never followed.
  UniqueFd fd(
      ::openat(dir_fd.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    error_ = "lock file " + path + ": " + std::strerror(errno);
    return LockResult::FolderError;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error_ = "lock file " + path + " is not a regular file of user " + std::to_string(::geteuid());
    return LockResult::FolderError;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return LockResult::HeldElsewhere;
    error_ = "lock file " + path + ": " + std::strerror(errno);
    return LockResult::FolderError;
  }
  // The name inside the file helps whoever looks at the lock directory.
  if (::ftruncate(fd.get(), 0) == 0) {
    const std::string text = std::string(name.substr(0, 260)) + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd.get(), text.data(), text.size());
  }
  fd_ = fd.release();
  held_ = true;
  return LockResult::Taken;
}

// Can be called repeatedly. The explicit unlock frees the lock even if a forked child still has a
// copy of the descriptor. The file stays on disk: unlinking it could let one process lock the old
// file while another locks a new one of the same name.
void InstanceLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
  held_ = false;
}

LockResult TakeInstanceMutex(std::string_view name, std::string& error) {
  // Probing and taking are one step, so two processes starting together cannot both pass.
  const LockResult result = ProcessInstanceLock().Acquire(name);
  error = ProcessInstanceLock().Error();
  return result;
}

bool InstanceMutexHeld() {
  return ProcessInstanceLock().Held();
}

void CloseInstanceMutex() {
  ProcessInstanceLock().Release();
}

}  // namespace tracer

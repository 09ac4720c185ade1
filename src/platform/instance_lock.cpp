#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tracer {

namespace {
uint64_t Fnv1a64(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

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

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::LockDirectory() {
  if (const char* dir = std::getenv("TRACER_LOCK_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (::geteuid() == 0) return "/run/lock/tracer";
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tracer-locks-" +
         std::to_string(::geteuid());
}

std::string InstanceLock::LockFileFor(std::string_view name) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(name.substr(0, 260))));
  return LockDirectory() + "/" + hex + ".lock";
}

bool InstanceLock::Acquire(std::string_view name) {
  Release();
  if (name.empty()) {
    held_ = true;
    return true;
  }
  std::error_code ec;
  std::filesystem::create_directories(LockDirectory(), ec);
  const std::string path = LockFileFor(name);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // The name inside the file helps whoever looks at the lock directory.
  if (::ftruncate(fd_, 0) == 0) {
    const std::string text = std::string(name.substr(0, 260)) + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd_, text.data(), text.size());
  }
  held_ = true;
  return true;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
  held_ = false;
}

bool IsAlreadyRunning(std::string_view name) {
  // Probing and taking are one step, so two processes starting together cannot both pass.
  return !ProcessInstanceLock().Acquire(name);
}

void CreateInstanceMutex(std::string_view name) {
  if (!ProcessInstanceLock().Held()) ProcessInstanceLock().Acquire(name);
}

bool InstanceMutexHeld() { return ProcessInstanceLock().Held(); }

void CloseInstanceMutex() { ProcessInstanceLock().Release(); }

}  // namespace tracer

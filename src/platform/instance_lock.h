// A named single-instance guard that the kernel releases when the owning process dies:
// an exclusive flock on a file in the lock directory whose name is a hash of the guard's name.
// The lock directory must belong to the effective user and be writable by nobody else, and the
// lock file is never reached through a symbolic link, so nobody can make the guard write elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tracer {

enum class LockResult : uint8_t {
  Taken,          // this process holds the guard
  HeldElsewhere,  // another process holds it
  FolderError,    // the lock directory or file cannot be used safely; see Error()
};

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Takes the lock for the first 260 characters of name. An empty name is an unnamed guard that
  // is always taken.
  LockResult Acquire(std::string_view name);
  void Release();
  bool Held() const { return held_; }
  // Why the last Acquire returned FolderError, naming the path.
  const std::string& Error() const { return error_; }

  // Where lock files live: $TRACER_LOCK_DIR, else /run/lock/tracer (root) or the temp folder.
  static std::string LockDirectory();
  static std::string LockFileFor(std::string_view name);

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string error_;
};

// The process's start-up guard. TakeInstanceMutex takes the guard when it is free (so that
// checking and taking cannot race with a second start); error receives the reason of a
// FolderError. The guard lasts until CloseInstanceMutex or the end of the process.
LockResult TakeInstanceMutex(std::string_view name, std::string& error);
void CloseInstanceMutex();
bool InstanceMutexHeld();

}  // namespace tracer

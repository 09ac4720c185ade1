// A named single-instance guard that the kernel releases when the owning process dies:
// an exclusive flock on a file in the lock directory whose name is a hash of the guard's name.
#pragma once

#include <string>
#include <string_view>

namespace tracer {

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Takes the lock for the first 260 characters of name. An empty name is an unnamed guard that
  // is always taken. Returns false when another process holds it.
  bool Acquire(std::string_view name);
  void Release();
  bool Held() const { return held_; }

  // Where lock files live: $TRACER_LOCK_DIR, else /run/lock/tracer (root) or the temp folder.
  static std::string LockDirectory();
  static std::string LockFileFor(std::string_view name);

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The process's start-up guard. IsAlreadyRunning takes the guard when it is free (so that
// checking and taking cannot race with a second start) and reports whether another process
// holds it; CreateInstanceMutex takes it when not yet held; the guard lasts until
// CloseInstanceMutex or the end of the process.
bool IsAlreadyRunning(std::string_view name);
void CreateInstanceMutex(std::string_view name);
void CloseInstanceMutex();
bool InstanceMutexHeld();

}  // namespace tracer

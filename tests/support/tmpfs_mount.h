// A small filesystem for a test: a tmpfs of a given size mounted on a folder (created when
// missing) and unmounted with the object. Mounting needs the right to mount (root, or
// CAP_SYS_ADMIN); where it is refused, Mounted() is false and Why() says why, so the test can
// skip with that reason.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace tracer::testing {

class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path dir, uint64_t bytes) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = "cannot mount a tmpfs on " + dir_.string() + ": " + std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    // Detached, so that a file a finished child left open cannot keep the mount alive.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove(dir_, ec);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace tracer::testing

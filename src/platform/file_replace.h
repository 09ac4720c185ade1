// Rewriting a small file safely while other processes read and rewrite it: the writer holds an
// exclusive lock on the file for the whole read-modify-write, the new contents go to a temporary
// file beside it that has the original's mode and owner from the start, file and folder are
// synced, and a symbolic link is written through to its target instead of being replaced.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace tracer {

// The file a path names once every symbolic link in its last component is followed.
std::string ResolveFileLinks(const std::string& path);

// An exclusive flock on a file (created 0600 when missing), held until the object goes. The lock
// is always on the file the path names now: one that was replaced while waiting is locked anew.
class LockedFile {
 public:
  static std::optional<LockedFile> Open(const std::string& path);
  std::optional<std::string> ReadAll() const;
  const struct stat& Stat() const { return stat_; }

 private:
  LockedFile(UniqueFd fd, const struct stat& st) : fd_(std::move(fd)), stat_(st) {}
  UniqueFd fd_;
  struct stat stat_ {};
};

// Creates an empty temporary file beside target with exactly mode (whatever the umask) and,
// where the process may, owner uid and group gid; when the owner cannot be given, group and
// others lose every right. temp_path receives the file's name.
UniqueFd CreateTemporaryBeside(const std::string& target, mode_t mode, uid_t uid, gid_t gid,
                               std::string& temp_path);

// Replaces target (no link: see ResolveFileLinks) by contents, atomically for readers, with the
// mode and owner of original.
bool ReplaceFileContents(const std::string& target, std::string_view contents,
                         const struct stat& original);

}  // namespace tracer

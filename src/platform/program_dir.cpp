/*
 * Splits and rebuilds path text at its last '/' or '.', without touching the file system except to
 * read the link to the running executable.
 */
#include "platform/program_dir.h"

#include <unistd.h>

#include <array>

namespace tracer {

std::string ProgramPath() {
  std::array<char, 4096> buffer{};
  // readlink adds no terminator, so the string is built from the returned length. On failure the
  // path is empty, and so are ProgramDir and ProgramFileName.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

std::string ExtractFileName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ProgramDir() {
  return ExtractFileDir(ProgramPath());
}
std::string ProgramFileName() {
  return ExtractFileName(ProgramPath());
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const size_t slash = path.find_last_of('/');
  // A dot counts only after the last slash: "/etc/conf.d/app" with ".ini" becomes
  // "/etc/conf.d/app.ini", not "/etc/conf.ini". The new extension brings its own dot.
  const size_t dot = path.find_last_of('.');
  const bool has_ext =
      dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  return std::string(has_ext ? path.substr(0, dot) : path) + std::string(ext);
}

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace tracer

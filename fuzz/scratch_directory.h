// Where a fuzz target keeps the files it rewrites for every input: memory (/dev/shm) when there
// is one, since the settings writer syncs every file it writes; else the temp folder.
#pragma once

#include <filesystem>
#include <system_error>

inline std::filesystem::path ScratchDirectory() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

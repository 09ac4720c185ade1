// The settings file: read every section and key of the input, then write the crash marker and
// check that it reads back while every other key keeps its value.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../scratch_directory.h"
#include "common/string_list.h"
#include "platform/ini_file.h"

namespace fs = std::filesystem;

namespace {
std::string g_path;
}

// Runs once before the first input; the process id in the folder name keeps parallel fuzzer
// processes from rewriting each other's file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path dir = ScratchDirectory() / ("tracer_fuzz_ini_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  g_path = (dir / "tracer.ini").string();
  // The handler takes no arguments and captures nothing, so the path is a global; it is registered
  // after g_path was constructed and so runs before its destructor.
  std::atexit([] { fs::remove_all(fs::path(g_path).parent_path()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // file is read.
  std::ofstream(g_path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  tracer::TIniFile ini(g_path);
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> before;
  for (const std::string& section : ini.ReadSections()) {
    before.emplace_back(section, ini.ReadSectionValues(section));
    // The result is dropped: this only drives the integer conversion with whatever text the input
    // put there.
    ini.ReadInteger(section, "RecoveryMode", 0);
  }
  if (!ini.WriteInteger("Tracer1", "RecoveryMode", 1)) __builtin_trap();
  const tracer::TIniFile after(g_path);
  // The default of -1 makes a missing key fail as well as a wrong value.
  if (after.ReadInteger("Tracer1", "RecoveryMode", -1) != 1) __builtin_trap();
  for (const auto& [section, values] : before) {
    for (const auto& [key, value] : values) {
      if (tracer::SameText(section, "Tracer1") && tracer::SameText(key, "RecoveryMode")) continue;
      // The unusual default tells a key that vanished from one whose value is empty.
      if (after.ReadString(section, key, "(absent)\x01") != value) __builtin_trap();
    }
  }
  return 0;
}

// The message catalogues' INI files: one file of a copy of CFG/ is replaced by the input and the
// catalogue is loaded; a load error is an accepted outcome, a crash is not. The first input byte
// chooses the file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../scratch_directory.h"
#include "isdn/catalogue.h"
#include "ss7/catalogue.h"

namespace fs = std::filesystem;

namespace {
fs::path g_root;
std::vector<fs::path> g_files;  // every catalogue file of the copy, in a stable order

void WriteBytes(const fs::path& path, const char* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(data, static_cast<std::streamsize>(size));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = ScratchDirectory() / ("tracer_fuzz_cfg_" + std::to_string(::getpid()));
  fs::remove_all(g_root);
  fs::copy(TRACER_SOURCE_DIR "/CFG", g_root, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(g_root)) {
    if (entry.is_regular_file()) g_files.push_back(entry.path());
  }
  std::sort(g_files.begin(), g_files.end());
  std::atexit([] { fs::remove_all(g_root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || g_files.empty()) return 0;
  const fs::path& file = g_files[data[0] % g_files.size()];
  std::ifstream in(file, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  WriteBytes(file, reinterpret_cast<const char*>(data + 1), size - 1);
  const bool ss7 = file.string().find("/SS7/") != std::string::npos;
  try {
    if (ss7) {
      const tracer::ss7::Catalogue catalogue((g_root / "SS7/").string());
    } else {
      const tracer::isdn::Catalogue catalogue((g_root / "ISDN/").string());
    }
  } catch (const std::exception&) {
    // A clear load error is what a bad file must give.
  }
  WriteBytes(file, original.data(), original.size());
  return 0;
}

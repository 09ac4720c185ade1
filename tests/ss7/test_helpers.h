// Small helpers of the decoder tests: octets from hex text, and catalogue files written into a
// temporary folder that disappears with the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex_string.h"

namespace tracer::testing {

// Turns hex text into octets, as a vector for streams or as a string to set beside a parameter's
// Data, and gives a test its own folder on disk. Both conversions parse with THexString and return
// copies.
inline std::vector<uint8_t> Octets(std::string_view hex) {
  THexString h(true);
  h.SetText(hex);
  const auto bytes = h.AsBytes();
  return {bytes.begin(), bytes.end()};
}

inline std::string OctetText(std::string_view hex) {
  THexString h(true);
  h.SetText(hex);
  return h.Data;
}

class TempFolder {
 public:
  TempFolder() {
    // Null when no test is running, hence the fallback name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "tracer";
    for (char& c : name) {
      // Names of parameterized tests contain '/', which would otherwise create nested folders.
      if (c == '/') c = '_';
    }
    static int counter = 0;
    // The process id separates parallel runs, the counter several folders of one test.
    path_ = std::filesystem::temp_directory_path() /
            ("tracer-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // With an error code a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder with a trailing '/'.
  std::string Dir() const { return path_.string() + "/"; }
  void Write(const std::string& relative, std::string_view text) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tracer::testing

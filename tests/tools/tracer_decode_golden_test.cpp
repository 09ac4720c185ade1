// Golden outputs: the full tracer-decode output (with a fixed LocalTime) of the real call in
// tests/data and of a seeded capture-sim sample is kept beside them and compared line for line,
// so a catalogue or model change shows as a readable diff. TRACER_UPDATE_GOLDEN=1 rewrites the
// kept files (and the seeded sample) instead; review the diff before committing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "traffic_generator.h"

namespace tracer::sim {
namespace {

const std::string kDecoder = std::string(TRACER_DIST_DIR) + "/tracer-decode";
const std::string kData = std::string(TRACER_SOURCE_DIR) + "/tests/data/";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The seeded sample: SS7 (ISUP, MTP management, link tests) and Q.931 frames of capture-sim.
std::string SeededSample() {
  TTrafficGenerator generator(7, {60, 40});
  std::string text =
      "# capture-sim traffic, seed 7, ss7=60,isdn=40 (tracer_decode_golden_test writes it)\n";
  static const char* kHex = "0123456789ABCDEF";
  for (int i = 0; i < 120; ++i) {
    const TSimFrame frame = generator.Next();
    text += "# " + frame.Name + "\n";
    for (uint8_t octet : frame.Bytes) {
      text += kHex[octet >> 4];
      text += kHex[octet & 0x0F];
      text += ' ';
    }
    text.back() = '\n';
  }
  return text;
}

void CompareLineByLine(const std::string& expected, const std::string& actual,
                       const std::string& golden) {
  std::istringstream e(expected), a(actual);
  std::string el, al;
  int line = 0;
  while (true) {
    const bool moreE = static_cast<bool>(std::getline(e, el));
    const bool moreA = static_cast<bool>(std::getline(a, al));
    ++line;
    if (!moreE && !moreA) return;
    ASSERT_EQ(moreE ? el : "<end>", moreA ? al : "<end>") << golden << ":" << line;
  }
}

void CheckGolden(const std::string& sample, const std::string& golden, const std::string& options) {
  const std::string out = Run(kDecoder + " --cfg " + TRACER_SOURCE_DIR +
                              "/CFG --local-time 46371.5 " + options + " " + kData + sample);
  ASSERT_FALSE(out.empty()) << sample;
  if (std::getenv("TRACER_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(kData + golden, std::ios::binary) << out;
    return;
  }
  CompareLineByLine(ReadAll(kData + golden), out, golden);
}

class GoldenOutput : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kDecoder)) GTEST_SKIP() << "tracer-decode is not built";
  }
};

TEST_F(GoldenOutput, RealIsupCall) {
  CheckGolden("isup-call-m2ua.hex", "isup-call-m2ua.golden", "");
  CheckGolden("isup-call-m2ua.hex", "isup-call-m2ua.golden.json", "--json");
}

TEST_F(GoldenOutput, SeededCaptureSimSample) {
  const std::string sample = SeededSample();
  if (std::getenv("TRACER_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(kData + "capture-sim-seed7.hex", std::ios::binary) << sample;
  } else {
    // The kept sample is still what the generator makes; otherwise the golden output tests stale
    // frames.
    CompareLineByLine(ReadAll(kData + "capture-sim-seed7.hex"), sample, "capture-sim-seed7.hex");
  }
  CheckGolden("capture-sim-seed7.hex", "capture-sim-seed7.golden", "");
}

}  // namespace
}  // namespace tracer::sim

// Generated frames through tracer-decode: every frame decodes, its Table is the name capture-sim
// counts it under, and the decoder reads the label, CIC, digits and causes that were encoded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "traffic_generator.h"

namespace tracer::sim {
namespace {

using TRecord = std::map<std::string, std::string>;

// Generated frames are written to a hex file, run through the external decoder and read back as
// one name-to-value map per frame. The two tests then walk frames and records side by side by
// index, so a record count equal to the frame count comes first. Expected values are computed
// straight from the frame octets, with offsets depending on the form in octet 0. The fixture skips
// both tests when the decoder binary is absent.
const std::string kDecoder = std::string(TRACER_DIST_DIR) + "/tracer-decode";

// Decodes the frames with tracer-decode; one record per frame, in order.
std::vector<TRecord> Decode(const std::vector<TSimFrame>& frames) {
  // The process id keeps test programs running at the same time from overwriting each other's
  // file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("capture-sim-frames-" + std::to_string(getpid()) + ".hex");
  {
    // The inner scope closes and flushes the file before the decoder opens it.
    std::ofstream file(path);
    static const char* kHex = "0123456789ABCDEF";
    for (const auto& frame : frames) {
      for (uint8_t octet : frame.Bytes) file << kHex[octet >> 4] << kHex[octet & 0x0F] << ' ';
      file << '\n';
    }
  }
  const std::string command = kDecoder + " --cfg " + TRACER_SOURCE_DIR + "/CFG " + path.string();
  std::vector<TRecord> records;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result fails the callers' size check, so a decoder that cannot be started is not
  // mistaken for success.
  if (pipe == nullptr) return records;
  TRecord record;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) {
      // Only a blank line completes a record; the map is cleared after the move because a
      // moved-from map has no specified content.
      records.push_back(std::move(record));
      record.clear();
      continue;
    }
    const auto equals = text.find('=');
    // The split is at the first '=', so a value may contain more of them, and the first occurrence
    // of a name wins.
    if (equals != std::string::npos && !record.contains(text.substr(0, equals))) {
      record[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  pclose(pipe);
  std::filesystem::remove(path);
  return records;
}

// The low half of each octet comes first: 21 03 gives "123" when odd and "1230" when even. Halves
// above 9 come out as A to F.
std::string BcdText(std::span<const uint8_t> octets, bool odd) {
  std::string digits;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    for (int half = 0; half < 2; ++half) {
      if (odd && half == 1 && i + 1 == octets.size()) break;
      const int d = half == 0 ? octets[i] & 0x0F : octets[i] >> 4;
      digits += "0123456789ABCDEF"[d];
    }
  }
  return digits;
}

class CaptureSimDecode : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!std::filesystem::exists(kDecoder)) GTEST_SKIP() << "tracer-decode is not built";
  }
};

TEST_F(CaptureSimDecode, Ss7FramesDecodeUnderTheirSummaryNames) {
  TTrafficGenerator generator(31, {100, 0});
  std::vector<TSimFrame> frames;
  for (int i = 0; i < 6000; ++i) frames.push_back(generator.Next());
  const auto records = Decode(frames);
  ASSERT_EQ(records.size(), frames.size());
  int checked_digits = 0, checked_causes = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& b = frames[i].Bytes;
    const auto& r = records[i];
    const uint8_t form = b[0];
    // The short form (2) has no service octet, so b[9] is already the CIC there and must not be
    // read as a service indicator.
    const bool management = form != 2 && (b[9] & 0x0F) == 0;
    if (management) {
      // Network management is recorded as an unsupported subsystem, with its label.
      EXPECT_EQ(r.at("Descr2"), "Error: Unsupported subsystem code 0") << i;
    } else {
      // The streamed text is evaluated only on failure, so Descr2 need not exist in a good record.
      ASSERT_FALSE(r.contains("Descr") && r.at("Descr") == "Decode Error")
          << i << ": " << r.at("Descr2");
    }
    const auto table = r.find("Table");
    EXPECT_EQ(table == r.end() ? "other" : table->second, frames[i].Name) << i;
    if (form == 1) {
      // The label is little-endian: 14 bits DPC, 14 bits OPC, 4 bits SLS. Octets 02 40 00 50 give
      // 0x50004002, hence DPC 2, OPC 1 and SLS 5. The cast keeps the top octet out of the sign bit
      // of an int.
      const uint32_t label = b[10] | b[11] << 8 | b[12] << 16 | static_cast<uint32_t>(b[13]) << 24;
      EXPECT_EQ(r.at("DPC"), std::to_string(label & 0x3FFF)) << i;
      EXPECT_EQ(r.at("OPC"), std::to_string((label >> 14) & 0x3FFF)) << i;
      EXPECT_EQ(r.at("SLS_SLC"), std::to_string(label >> 28)) << i;
    }
    if (frames[i].Name == "other") continue;
    const std::size_t isup = form == 2 ? 9 : 14;  // CIC offset in the frame
    EXPECT_EQ(r.at("CIC"), std::to_string(b[isup] | b[isup + 1] << 8)) << i;
    const uint8_t type = b[isup + 2];
    if (type == 0x01) {  // IAM: called party number behind the first pointer
      // A pointer counts from its own octet. In the long form it sits at 14 + 8 = 22, so a value
      // of 2 leads to the length octet at 24.
      const std::size_t at = isup + 8 + b[isup + 8];
      const std::span<const uint8_t> called(b.begin() + at + 1, b.begin() + at + 1 + b[at]);
      EXPECT_EQ(r.at("CalledPartyNumber__Digits"), BcdText(called.subspan(2), called[0] & 0x80))
          << i;
      ++checked_digits;
    }
    if (type == 0x0C) {  // REL: cause behind the only pointer
      const std::size_t at = isup + 3 + b[isup + 3];
      EXPECT_EQ(r.at("CauseIndicators__CauseValue"), std::to_string(b[at + 2] & 0x7F)) << i;
      EXPECT_EQ(r.at("CauseIndicators__Location"), std::to_string(b[at + 1] & 0x0F)) << i;
      ++checked_causes;
    }
  }
  // These floors prove that the IAM and REL branches really ran; without them a generator lacking
  // those messages would pass.
  EXPECT_GT(checked_digits, 300);
  EXPECT_GT(checked_causes, 300);
}

TEST_F(CaptureSimDecode, IsdnFramesDecodeUnderTheirSummaryNames) {
  TTrafficGenerator generator(32, {0, 100});
  std::vector<TSimFrame> frames;
  for (int i = 0; i < 4000; ++i) frames.push_back(generator.Next());
  const auto records = Decode(frames);
  ASSERT_EQ(records.size(), frames.size());
  // The first record alone decides whether the decoder handles ISDN; later records without a Table
  // fail instead of skipping.
  if (!records[0].contains("Table") && !records[0].contains("Descr")) {
    GTEST_SKIP() << "tracer-decode does not decode ISDN frames yet";
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& b = frames[i].Bytes;
    const auto& r = records[i];
    ASSERT_FALSE(r.contains("Descr") && r.at("Descr") == "Decode Error")
        << i << ": " << r.at("Descr2");
    EXPECT_EQ(r.at("Table"), frames[i].Name) << i;
    // The short form drops the protocol discriminator, which moves the reference one octet
    // forward.
    const std::size_t reference = b[0] == 2 ? 10 : 11;  // call reference octets in the frame
    // The value is 15 bits, high octet first, and the top bit is the direction: 80 05 reads as
    // value 5, direction 1.
    EXPECT_EQ(r.at("CallReference__Value"),
              std::to_string((b[reference] & 0x7F) << 8 | b[reference + 1]))
        << i;
    EXPECT_EQ(r.at("CallReference__Direction"), std::to_string(b[reference] >> 7)) << i;
  }
}

}  // namespace
}  // namespace tracer::sim

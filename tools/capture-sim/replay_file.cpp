// Reading replay files.
#include "replay_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "message_names.h"

namespace tracer::sim {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<TSimFrame> ParseReplayText(std::string_view text, const std::string& source) {
  std::vector<TSimFrame> frames;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    auto fail = [&](const std::string& why) {
      throw std::runtime_error(source + ":" + std::to_string(line_number) + ": " + why);
    };
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r') {
        if (high >= 0) fail("hex digits must come in pairs");
        continue;
      }
      const int value = HexValue(c);
      if (value < 0) fail(std::string("not a hex digit: '") + c + "'");
      if (high < 0) {
        high = value;
      } else {
        bytes.push_back(static_cast<uint8_t>(high << 4 | value));
        high = -1;
      }
    }
    if (high >= 0) fail("odd number of hex digits");
    if (bytes.size() < kFrameHeaderSize) fail("a frame needs its 9-byte header");
    std::string name = ClassifyFrame(bytes);
    frames.push_back({std::move(bytes), std::move(name)});
  }
  return frames;
}

std::vector<TSimFrame> LoadReplayFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path + ": cannot open the replay file");
  std::stringstream text;
  text << file.rdbuf();
  auto frames = ParseReplayText(text.str(), path);
  if (frames.empty()) throw std::runtime_error(path + ": the replay file holds no frame");
  return frames;
}

}  // namespace tracer::sim

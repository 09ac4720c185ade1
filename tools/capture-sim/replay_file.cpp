// Reading replay files.
#include "replay_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/hex_frame_text.h"
#include "message_names.h"

namespace tracer::sim {

std::vector<TSimFrame> ParseReplayText(std::string_view text, const std::string& source) {
  std::vector<TSimFrame> frames;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    auto fail = [&](const std::string& why) {
      throw std::runtime_error(source + ":" + std::to_string(line_number) + ": " + why);
    };
    std::vector<uint8_t> bytes;
    std::string error;
    const HexLineKind kind = ParseHexFrameLine(line, bytes, error);
    if (kind == HexLineKind::Skip) continue;
    if (kind == HexLineKind::Invalid) fail(error);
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

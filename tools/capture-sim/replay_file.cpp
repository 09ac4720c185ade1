// Reading replay files.
#include "replay_file.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "common/hex_frame_text.h"
#include "message_names.h"
#include "pcapin/capture_file.h"
#include "pcapin/capture_reader.h"

namespace tracer::sim {

// Loads a replay file into memory as frames, each with the summary name ClassifyFrame gives it.
// LoadReplayFile looks at the first four octets: a capture goes to LoadCapture, which keeps packet
// times, and anything else is read whole and parsed here as text, leaving the time at -1. Failures
// are raised as std::runtime_error, and so is a result without frames.
std::vector<TSimFrame> ParseReplayText(std::string_view text, const std::string& source) {
  std::vector<TSimFrame> frames;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0 and parse the same text forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Skipped lines are counted too, so the number in an error matches the file.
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
    // Named before the push, because the initializer list there moves the octets away first.
    std::string name = ClassifyFrame(bytes);
    frames.push_back({std::move(bytes), std::move(name)});
  }
  return frames;
}

namespace {

std::vector<TSimFrame> LoadCapture(const std::string& path) {
  std::vector<TSimFrame> frames;
  try {
    pcapin::TCaptureReader reader(path);
    pcapin::TCaptureFrame frame;
    while (reader.Next(frame)) {
      // The octets are copied because the same frame object is handed to Next again.
      TSimFrame sim{{frame.Bytes.begin(), frame.Bytes.end()},
                    ClassifyFrame(frame.Bytes),
                    frame.TimeMicroseconds};
      frames.push_back(std::move(sim));
    }
    std::cerr << "capture-sim: " << reader.Summary().Text(path) << std::endl;
  } catch (const pcapin::ECaptureError& e) {
    throw std::runtime_error(e.what());
  }
  return frames;
}

}  // namespace

std::vector<TSimFrame> LoadReplayFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path + ": cannot open the replay file");
  char head[4] = {};
  file.read(head, sizeof head);
  // gcount keeps the span to what was really read, so a file under four octets is not padded with
  // zeros.
  const std::span<const uint8_t> magic(reinterpret_cast<const uint8_t*>(head),
                                       static_cast<size_t>(file.gcount()));
  std::vector<TSimFrame> frames;
  if (pcapin::IsCaptureMagic(magic)) {
    file.close();
    frames = LoadCapture(path);
  } else {
    // Reading a very short file sets the fail bit, and seekg would then do nothing.
    file.clear();
    file.seekg(0);
    std::stringstream text;
    text << file.rdbuf();
    frames = ParseReplayText(text.str(), path);
  }
  if (frames.empty()) throw std::runtime_error(path + ": the replay file holds no frame");
  return frames;
}

}  // namespace tracer::sim

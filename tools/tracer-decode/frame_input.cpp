// Reading frames from hex text or captures.
#include "frame_input.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <vector>

#include "common/hex_frame_text.h"
#include "decode/wire_format.h"
#include "pcapin/capture_file.h"
#include "pcapin/capture_reader.h"

namespace tracer::decode_tool {

namespace {

// Handles one line of hex text. A line that is no frame is reported with its source and number and
// then skipped, so it does not end the reading of the lines after it.
void DecodeHexLine(const std::string& line, const std::string& source, int number,
                   std::vector<uint8_t>& frame, const FrameHandler& handle) {
  std::string error;
  switch (ParseHexFrameLine(line, frame, error)) {
    case HexLineKind::Skip:
      return;
    case HexLineKind::Invalid:
      std::cerr << source << ":" << number << ": not a hex frame (" << error << "), skipped\n";
      return;
    case HexLineKind::Frame:
      break;
  }
  const std::optional<TFrameView> parsed = ParseFrame(frame);
  if (!parsed) {
    std::cerr << source << ":" << number << ": frame shorter than its " << kFrameHeaderSize
              << "-byte header, skipped\n";
    return;
  }
  // Hex text carries no capture time, hence nullopt; ReadCapture passes microseconds here.
  handle(*parsed, std::nullopt);
}

// Hex text whose first octets were read ahead (to tell the format) and are in pending.
void ReadHexText(std::istream& in, std::string pending, const std::string& source,
                 const FrameHandler& handle) {
  std::vector<uint8_t> frame;
  std::string line;
  int number = 0;
  for (;;) {
    if (const size_t end = pending.find('\n'); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      DecodeHexLine(line, source, ++number, frame, handle);
      continue;
    }
    const bool more = static_cast<bool>(std::getline(in, line));
    if (!more && pending.empty()) break;
    // Rejoins a line that was cut by the read-ahead: for "0102 03" pending is "0102", getline
    // yields " 03", and the insert restores the line. When the input ended within the head,
    // getline yields nothing and pending alone is the last line.
    line.insert(0, pending);
    pending.clear();
    DecodeHexLine(line, source, ++number, frame, handle);
    if (!more) break;
  }
}

// Frames go to the handler as they are read, so those before an error have been handled even when
// the result is false.
bool ReadCapture(pcapin::TCaptureReader& reader, const std::string& source,
                 const FrameHandler& handle) {
  pcapin::TCaptureFrame frame;
  while (reader.Next(frame)) {
    // The reader puts a header in front of every message it finds.
    if (const std::optional<TFrameView> parsed = ParseFrame(frame.Bytes))
      handle(*parsed, frame.TimeMicroseconds);
  }
  const pcapin::TCaptureSummary& summary = reader.Summary();
  std::cerr << summary.Text(source) << '\n';
  return summary.Error.empty();
}

// Returns up to four octets, fewer when the input is shorter. A short read sets the stream's eof
// and fail bits, so callers clear them before reading on as text.
std::string ReadHead(std::istream& in) {
  char head[4];
  in.read(head, sizeof head);
  return std::string(head, static_cast<size_t>(in.gcount()));
}

bool IsCapture(const std::string& head) {
  return pcapin::IsCaptureMagic({reinterpret_cast<const uint8_t*>(head.data()), head.size()});
}

bool ReadStandardInput(const FrameHandler& handle) {
  const std::string source = "<stdin>";
  std::string head = ReadHead(std::cin);
  if (!IsCapture(head)) {
    // Without this, getline would fail at once after a short head and leave its line argument
    // untouched: "A\nB" would give "BA" as its second line.
    std::cin.clear();
    ReadHexText(std::cin, std::move(head), source, handle);
    return true;
  }
  // libpcap reads a stream from its start: hand it the whole input from memory.
  std::string bytes = std::move(head);
  // Stream buffer iterators take the octets unformatted, so whitespace values in binary data are
  // kept.
  bytes.append(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  // fmemopen works on the given buffer without copying it, so bytes must outlive the reader and
  // stay unmodified.
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (stream == nullptr) {
    std::cerr << source << ": cannot be read\n";
    return false;
  }
  try {
    pcapin::TCaptureReader reader(stream, source);
    return ReadCapture(reader, source, handle);
  } catch (const pcapin::ECaptureError& e) {
    std::cerr << e.what() << '\n';
    return false;
  }
}

}  // namespace

// False means that the input could not be read or the capture ended with an error. Hex text gives
// true even when lines were skipped.
bool ReadFrameInput(const std::string& file, const FrameHandler& handle) {
  if (file == "-") return ReadStandardInput(handle);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file << ": cannot be read\n";
    return false;
  }
  std::string head = ReadHead(in);
  if (!IsCapture(head)) {
    in.clear();
    ReadHexText(in, std::move(head), file, handle);
    return true;
  }
  // The reader opens the file again by name and starts at its first octet, so the head is not
  // handed over.
  in.close();
  try {
    pcapin::TCaptureReader reader(file);
    return ReadCapture(reader, file, handle);
  } catch (const pcapin::ECaptureError& e) {
    std::cerr << e.what() << '\n';
    return false;
  }
}

}  // namespace tracer::decode_tool

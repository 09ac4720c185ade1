// A capture file read as the frames the capture server would send: one frame per signalling
// message, in capture order, with a count of the packets that carried none and why.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "pcapin/capture_file.h"
#include "pcapin/signal_message.h"

namespace tracer::pcapin {

struct TCaptureSummary {
  uint64_t Packets = 0;
  uint64_t Messages = 0;
  std::map<std::string, uint64_t> Skipped;  // packets without signalling, by reason
  std::string Error;                        // the read error that ended the file early, if any

  uint64_t SkippedPackets() const;
  // "<name>: N packets, M signalling messages; K skipped (reason: n, ...)" and the error line.
  std::string Text(const std::string& name) const;
};

struct TCaptureFrame {
  std::span<const uint8_t>
      Bytes;                     // header and payload in the wire format; valid until the next read
  int64_t TimeMicroseconds = 0;  // packet time since 1970, UTC
  uint64_t Packet = 0;           // packet number in the file, from 1
};

// Milliseconds of a frame: the packet time of day, UTC.
int32_t MillisecondsOfDay(int64_t seconds, int32_t microseconds);

class TCaptureReader {
 public:
  explicit TCaptureReader(const std::string& path);  // throws ECaptureError naming the file
  TCaptureReader(FILE* stream, const std::string& name);

  bool Next(TCaptureFrame& frame);
  const TCaptureSummary& Summary() const { return summary_; }
  const TCaptureFile& File() const { return file_; }

 private:
  void CheckLinkType(const std::string& name) const;
  bool NextPacket();

  TCaptureFile file_;
  TCaptureSummary summary_;
  TPacketMessages messages_;
  TCapturedPacket packet_;
  size_t index_ = 0;
  std::vector<uint8_t> frame_;
};

}  // namespace tracer::pcapin

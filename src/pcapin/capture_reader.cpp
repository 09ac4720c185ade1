// Packets to frames.
#include "pcapin/capture_reader.h"

#include "decode/wire_format.h"
#include "pcapin/link_layer.h"

namespace tracer::pcapin {

// Turns the packets of a capture into wire-format frames and tallies the packets that gave none.
// The constructors refuse an unsupported link type, so reading starts with one the decoder knows.
// Next hands out messages_ one by one through index_ and calls NextPacket when they run out.
// NextPacket replaces packet_ and messages_ together, because the frames still take their time
// from packet_.
uint64_t TCaptureSummary::SkippedPackets() const {
  uint64_t total = 0;
  for (const auto& [reason, count] : Skipped) total += count;
  return total;
}

std::string TCaptureSummary::Text(const std::string& name) const {
  std::string text = name + ": " + std::to_string(Packets) + " packets, " +
                     std::to_string(Messages) + " signalling messages";
  if (const uint64_t skipped = SkippedPackets(); skipped > 0) {
    text += "; " + std::to_string(skipped) + " packets skipped (";
    bool first = true;
    for (const auto& [reason, count] : Skipped) {
      text += (first ? "" : ", ") + reason + ": " + std::to_string(count);
      first = false;
    }
    text += ")";
  }
  if (!Error.empty())
    text += "\n" + name + ": after packet " + std::to_string(Packets) + ": " + Error;
  return text;
}

int32_t MillisecondsOfDay(int64_t seconds, int32_t microseconds) {
  // The remainder keeps the sign of the dividend, so a time before 1970 is moved back into the
  // day: second -1 becomes 86399, which gives 86399000 ms.
  int64_t second = seconds % 86400;
  if (second < 0) second += 86400;
  return static_cast<int32_t>(second * 1000 + microseconds / 1000);
}

TCaptureReader::TCaptureReader(const std::string& path) : file_(path) {
  CheckLinkType(path);
}

TCaptureReader::TCaptureReader(FILE* stream, const std::string& name) : file_(stream, name) {
  CheckLinkType(name);
}

void TCaptureReader::CheckLinkType(const std::string& name) const {
  if (!IsSupportedLinkType(file_.LinkType())) {
    // "link type USB_LINUX (189)", or "link type 300" when libpcap has no name for it.
    const std::string number = std::to_string(file_.LinkType());
    const std::string type_name = file_.LinkTypeName();
    const std::string type = type_name == number ? number : type_name + " (" + number + ")";
    throw ECaptureError(name + ": link type " + type +
                        " carries no SS7 or ISDN signalling that this reader knows");
  }
}

bool TCaptureReader::NextPacket() {
  if (!file_.Next(packet_)) {
    summary_.Error = file_.Error();
    return false;
  }
  ++summary_.Packets;
  index_ = 0;
  if (packet_.Bytes.size() < packet_.OriginalLength) {
    // DecodeLinkPacket, which clears the list itself, is not called here; without this the
    // previous packet's messages would be delivered again from index 0.
    messages_.Clear();
    messages_.Skip("packet cut short by the snapshot length");
  } else {
    DecodeLinkPacket(file_.LinkType(), packet_.Bytes, messages_);
  }
  // A packet that gave at least one message is not tallied, even if other parts of it were
  // skipped.
  if (messages_.Count() == 0) {
    ++summary_.Skipped[messages_.Reason != nullptr ? messages_.Reason : "no signalling"];
  }
  return true;
}

bool TCaptureReader::Next(TCaptureFrame& frame) {
  // A loop, since a packet may give no message at all.
  while (index_ >= messages_.Count()) {
    if (!NextPacket()) return false;
  }
  const TSignalMessage& message = messages_[index_++];
  ++summary_.Messages;
  const TFrameHeader header{kFrameSignalling, message.Direction,
                            MillisecondsOfDay(packet_.Seconds, packet_.Microseconds),
                            message.SystemType, message.Channel};
  frame_.clear();
  AppendFrame(frame_, header, message.Payload);
  // The frame views the reused buffer, so the next call overwrites its octets.
  frame.Bytes = frame_;
  frame.TimeMicroseconds = packet_.Seconds * 1000000 + packet_.Microseconds;
  frame.Packet = summary_.Packets;
  return true;
}

}  // namespace tracer::pcapin

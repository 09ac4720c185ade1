// What the capture layers hand up from one packet: the signalling messages it carries, each with
// the system type, direction and channel of its future frame; or why the packet carries none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tracer::pcapin {

struct TSignalMessage {
  uint8_t SystemType = 0;  // kSystemSS7 (MTP3 message from the SIO on) or kSystemISDN (Q.931)
  uint8_t Direction = 0;   // 1 = sent towards the link, where the carrier says so
  uint16_t Channel = 0;    // SCTP stream, interface identifier or MTP2 link number
  std::vector<uint8_t> Payload;
};

// The messages of one packet; storage is reused from packet to packet.
class TPacketMessages {
 public:
  void Clear() {
    count_ = 0;
    Reason = nullptr;
  }
  TSignalMessage& Add(uint8_t systemType, uint8_t direction, uint16_t channel) {
    if (count_ == items_.size()) items_.emplace_back();
    TSignalMessage& message = items_[count_++];
    message.SystemType = systemType;
    message.Direction = direction;
    message.Channel = channel;
    message.Payload.clear();
    return message;
  }
  void Add(uint8_t systemType, uint8_t direction, uint16_t channel,
           std::span<const uint8_t> payload) {
    Add(systemType, direction, channel).Payload.assign(payload.begin(), payload.end());
  }
  // Notes why a part of the packet gave no message; the last note stands for the packet.
  void Skip(const char* reason) { Reason = reason; }

  size_t Count() const { return count_; }
  const TSignalMessage& operator[](size_t i) const { return items_[i]; }

  const char* Reason = nullptr;

 private:
  std::vector<TSignalMessage> items_;
  size_t count_ = 0;
};

}  // namespace tracer::pcapin

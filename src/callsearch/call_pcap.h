// Messages of calls as a capture file that Wireshark and tshark read: one packet per message,
// stamped with its receive time to the microsecond, all messages in time order.
// - ISUP (and any SS7 message) as MTP3, link type 141: the stored payload is the MTP3 message
//   from its SIO on; a message stored in the short form (from its CIC on, no SIO and no label)
//   gets the SIO and routing label of its call put in front.
// - Q.931 as Linux LAPD, link type 177: the cooked pseudo-header (packet type "outgoing" for
//   Direction 1, "to us" for Direction 0) and a LAPD UI frame header of SAPI 0 (call control);
//   a short-form message gets its protocol discriminator back.
// A file of one protocol is a classic pcap file; ISUP and Q.931 together need two link types,
// which only pcapng holds: such a file is pcapng with one interface per link type.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tracer::callsearch {

inline constexpr uint16_t kLinkTypeMtp3 = 141;
inline constexpr uint16_t kLinkTypeLinuxLapd = 177;

// A message the file cannot carry (no payload, an unknown system type); what() says which.
class PcapError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct PcapMessage {
  int64_t utc_us = 0;            // receive time, microseconds since 1970-01-01 00:00 UTC
  uint8_t system_type = 0;       // kSystemSS7 or kSystemISDN (wire_format.h)
  uint8_t signal_type = 0;       // the frame type: complete, short form or without label
  uint8_t direction = 0;         // the frame's Direction
  std::vector<uint8_t> payload;  // the frame's payload as stored (RAWFRAME)
  // SS7 short form: the label to rebuild (the sender's point code as OPC).
  uint8_t network_indicator = 0;
  uint32_t opc = 0;
  uint32_t dpc = 0;
};

// The packet of one message as the link type of its protocol carries it. Throws PcapError.
std::vector<uint8_t> PacketOf(const PcapMessage& message);

// The capture file of the messages, sorted by time (messages with the same time keep their
// order). Throws PcapError for a message it cannot carry.
std::vector<uint8_t> CaptureFile(std::vector<PcapMessage> messages);

}  // namespace tracer::callsearch

// Encoding of Q.931 messages of a primary rate interface (ITU-T Q.931): header with a two-octet
// call reference, message type, and the information elements in ascending order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tracer::sim::q931 {

using TBytes = std::vector<uint8_t>;

struct TElement {
  uint8_t Id = 0;  // 0x80 and above: single-octet element, no length and contents
  TBytes Contents;
};

// Discriminator 0x08, call reference length 2, flag and 15-bit value, message type, elements.
TBytes Message(uint16_t call_reference, bool flag, uint8_t type,
               const std::vector<TElement>& elements);

TElement BearerCapability(uint8_t transfer_capability, uint8_t layer1);  // layer1 0 = none
// Channel identification on a primary rate interface: B-channel by number, exclusive or preferred.
TElement ChannelIdentification(uint8_t channel, bool exclusive);
TElement ProgressIndicator(uint8_t location, uint8_t description);
TElement Cause(uint8_t location, uint8_t cause);
TElement CallState(uint8_t state);
TElement CallingPartyNumber(uint8_t type_of_number, uint8_t presentation, uint8_t screening,
                            std::string_view digits);
TElement CalledPartyNumber(uint8_t type_of_number, std::string_view digits);
TElement HighLayerCompatibility();  // telephony
TElement DateTime(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute);
TElement Signal(uint8_t value);
TElement SendingComplete();

// Message types used by the generator.
enum : uint8_t {
  kAlerting = 0x01,
  kCallProceeding = 0x02,
  kProgress = 0x03,
  kSetup = 0x05,
  kConnect = 0x07,
  kConnectAcknowledge = 0x0F,
  kDisconnect = 0x45,
  kRelease = 0x4D,
  kReleaseComplete = 0x5A,
  kStatus = 0x7D,
};
// Type of number values.
enum : uint8_t { kTonUnknown = 0, kTonInternational = 1, kTonNational = 2, kTonSubscriber = 4 };

}  // namespace tracer::sim::q931

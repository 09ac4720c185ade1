// Q.931 encodings.
#include "q931_encoding.h"

#include <initializer_list>

namespace tracer::sim::q931 {

namespace {
// Leading octets followed by the digits, in one buffer sized up front.
TBytes OctetsThenDigits(std::initializer_list<uint8_t> octets, std::string_view digits) {
  TBytes contents;
  contents.reserve(octets.size() + digits.size());
  contents.assign(octets.begin(), octets.end());
  for (char digit : digits) contents.push_back(static_cast<uint8_t>(digit));
  return contents;
}
}  // namespace

// Writes the header and then the elements in the order given; nothing is sorted, so the caller
// must pass them in ascending order. The flag takes the top bit of the reference: 0x1234 with the
// flag set becomes 0x92 0x34.
TBytes Message(uint16_t call_reference, bool flag, uint8_t type,
               const std::vector<TElement>& elements) {
  TBytes out{0x08, 0x02,
             static_cast<uint8_t>((flag ? 0x80 : 0x00) | ((call_reference >> 8) & 0x7F)),
             static_cast<uint8_t>(call_reference), type};
  for (const auto& element : elements) {
    out.push_back(element.Id);
    // A single-octet element ends here, and any Contents it has are ignored.
    if (element.Id & 0x80) continue;
    // The length is one octet, so contents must not exceed 255 octets.
    out.push_back(static_cast<uint8_t>(element.Contents.size()));
    out.insert(out.end(), element.Contents.begin(), element.Contents.end());
  }
  return out;
}

// Bit 0x80 marks the last octet of a group. Capability 0 with layer 1 protocol 3 gives the
// contents 80 90 A3; protocol 0 leaves the third octet out.
TElement BearerCapability(uint8_t transfer_capability, uint8_t layer1) {
  // coding standard ITU-T; circuit mode, 64 kbit/s; layer 1 protocol (G.711 A-law = 3)
  TElement element{0x04, {static_cast<uint8_t>(0x80 | (transfer_capability & 0x1F)), 0x90}};
  if (layer1 != 0) element.Contents.push_back(static_cast<uint8_t>(0xA0 | (layer1 & 0x1F)));
  return element;
}

// Exclusive channel 5 gives A9 83 85, preferred A1 83 85. The channel must stay below 128 because
// bit 7 is already taken.
TElement ChannelIdentification(uint8_t channel, bool exclusive) {
  // interface implicit, primary rate, channel indicated in the following octets; B-channel units
  return {0x18,
          {static_cast<uint8_t>(0xA1 | (exclusive ? 0x08 : 0x00)), 0x83,
           static_cast<uint8_t>(0x80 | channel)}};
}

TElement ProgressIndicator(uint8_t location, uint8_t description) {
  return {0x1E,
          {static_cast<uint8_t>(0x80 | (location & 0x0F)),
           static_cast<uint8_t>(0x80 | (description & 0x7F))}};
}

// Location 0 with cause 16 gives 80 90; higher bits of either argument are masked off.
TElement Cause(uint8_t location, uint8_t cause) {
  return {0x08,
          {static_cast<uint8_t>(0x80 | (location & 0x0F)),
           static_cast<uint8_t>(0x80 | (cause & 0x7F))}};
}

// Has no extension bit, unlike its neighbours: the top two bits stay zero.
TElement CallState(uint8_t state) {
  return {0x14, {static_cast<uint8_t>(state & 0x3F)}};
}

// National (2), presentation 1 and screening 3 give 21 A3 ahead of the digits.
TElement CallingPartyNumber(uint8_t type_of_number, uint8_t presentation, uint8_t screening,
                            std::string_view digits) {
  // octet 3 with extension 0 (octet 3a follows), ISDN numbering plan; octet 3a: presentation,
  // screening
  return {0x6C, OctetsThenDigits(
                    {static_cast<uint8_t>((type_of_number & 0x07) << 4 | 0x01),
                     static_cast<uint8_t>(0x80 | (presentation & 0x03) << 5 | (screening & 0x03))},
                    digits)};
}

// No octet 3a follows here, so the extension bit is set at once: national gives A1 where the
// calling number has 21.
TElement CalledPartyNumber(uint8_t type_of_number, std::string_view digits) {
  return {0x70, OctetsThenDigits({static_cast<uint8_t>(0x80 | (type_of_number & 0x07) << 4 | 0x01)},
                                 digits)};
}

TElement HighLayerCompatibility() {
  return {0x7D, {0x91, 0x81}};
}

// The values are stored in plain binary, unchecked; the year has one octet, so it is passed
// without its century.
TElement DateTime(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  return {0x29, {year, month, day, hour, minute}};
}

TElement Signal(uint8_t value) {
  return {0x34, {value}};
}

TElement SendingComplete() {
  return {0xA1, {}};
}

}  // namespace tracer::sim::q931

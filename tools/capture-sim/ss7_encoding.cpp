// SS7 encodings.
#include "ss7_encoding.h"

#include "ss7/l4_packet.h"

namespace tracer::sim::ss7 {

// Builds the octets of SS7 messages from the inside out: parameter encoders return plain octet
// strings, IsupMessage() lays them out behind CIC and type, and the caller puts SIO and routing
// label in front. Nothing is kept between calls. Most values are masked to their field width
// without any report, and lengths go into single octets, so callers must pass values that fit.
uint8_t Sio(uint8_t network_indicator, uint8_t service) {
  return ::tracer::ss7::MakeSIO(network_indicator, service);
}

TBytes RoutingLabel(uint16_t dpc, uint16_t opc, uint8_t sls) {
  // The helper yields SIO and label together, so a dummy SIO of 0 goes in and is dropped again
  // below.
  const auto octets =
      ::tracer::ss7::SioAndLabelOctets(0, ::tracer::ss7::MakeRoutingLabel(dpc, opc, sls));
  return TBytes(octets.begin() + 1, octets.end());
}

TBytes IsupMessage(uint16_t cic, uint8_t type, const TBytes& fixed,
                   const std::vector<TBytes>& variable,
                   const std::optional<std::vector<TIsupParam>>& optional) {
  TBytes out{static_cast<uint8_t>(cic), static_cast<uint8_t>((cic >> 8) & 0x0F), type};
  out.insert(out.end(), fixed.begin(), fixed.end());
  // Pointers are reserved first because each holds the distance from itself to its parameter's
  // length octet, known only while appending. With five fixed octets, one 7-octet parameter and an
  // optional part, the pointers are at 8 and 9, the parameter starts at 10 (pointer 2) and the
  // optional part at 18 (pointer 9).
  const std::size_t pointers = out.size();
  const std::size_t pointer_count = variable.size() + (optional ? 1 : 0);
  out.resize(out.size() + pointer_count, 0);
  for (std::size_t i = 0; i < variable.size(); ++i) {
    out[pointers + i] = static_cast<uint8_t>(out.size() - (pointers + i));
    out.push_back(static_cast<uint8_t>(variable[i].size()));
    out.insert(out.end(), variable[i].begin(), variable[i].end());
  }
  if (optional && !optional->empty()) {
    const std::size_t at = pointers + variable.size();
    out[at] = static_cast<uint8_t>(out.size() - at);
    for (const auto& param : *optional) {
      out.push_back(param.Code);
      out.push_back(static_cast<uint8_t>(param.Value.size()));
      out.insert(out.end(), param.Value.begin(), param.Value.end());
    }
    out.push_back(0);  // end of optional parameters
  }
  return out;
}

TBytes BcdDigits(std::string_view digits) {
  TBytes out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    auto nibble = [](char c) -> uint8_t {
      return c == 'F' ? 0x0F : c == '*' ? 0x0B : c == '#' ? 0x0C : static_cast<uint8_t>(c - '0');
    };
    uint8_t octet = nibble(digits[i]);
    // An odd count leaves the last high half 0: "123" gives 0x21 0x03.
    if (i + 1 < digits.size()) octet |= static_cast<uint8_t>(nibble(digits[i + 1]) << 4);
    out.push_back(octet);
  }
  return out;
}

namespace {
// Counts a trailing 'F' as a digit too, so "1234F" is odd.
uint8_t OddBit(std::string_view digits) {
  return digits.size() % 2 ? 0x80 : 0x00;
}
}  // namespace

TBytes CalledPartyNumber(uint8_t nature, bool inn_not_allowed, std::string_view digits) {
  TBytes out{static_cast<uint8_t>(OddBit(digits) | (nature & 0x7F)),
             static_cast<uint8_t>((inn_not_allowed ? 0x80 : 0x00) | 0x10)};
  const auto bcd = BcdDigits(digits);
  out.insert(out.end(), bcd.begin(), bcd.end());
  return out;
}

TBytes CallingPartyNumber(uint8_t nature, uint8_t presentation, uint8_t screening,
                          std::string_view digits) {
  TBytes out{static_cast<uint8_t>(OddBit(digits) | (nature & 0x7F)),
             static_cast<uint8_t>(0x10 | (presentation & 0x03) << 2 | (screening & 0x03))};
  const auto bcd = BcdDigits(digits);
  out.insert(out.end(), bcd.begin(), bcd.end());
  return out;
}

TBytes SubsequentNumber(std::string_view digits) {
  TBytes out{OddBit(digits)};
  const auto bcd = BcdDigits(digits);
  out.insert(out.end(), bcd.begin(), bcd.end());
  return out;
}

TBytes CauseIndicators(uint8_t location, uint8_t cause) {
  return {static_cast<uint8_t>(0x80 | (location & 0x0F)),
          static_cast<uint8_t>(0x80 | (cause & 0x7F))};
}

TBytes RangeAndStatus(uint8_t range, std::optional<uint32_t> status) {
  TBytes out{range};
  if (status) {
    const std::size_t bits = range + 1u;
    for (std::size_t i = 0; i < (bits + 7) / 8; ++i) {
      // The `i < 4` test avoids shifting a 32-bit value by 32 or more; later octets are 0. Bits
      // past the range are cleared next: range 9 means 10 bits, so the second octet keeps two.
      uint8_t octet = static_cast<uint8_t>(i < 4 ? *status >> (8 * i) : 0);
      if (bits < 8 * (i + 1)) octet &= static_cast<uint8_t>((1u << (bits - 8 * i)) - 1);
      out.push_back(octet);
    }
  }
  return out;
}

TBytes LinkTest(uint8_t heading, const TBytes& pattern) {
  // The length has only four bits, so a pattern may have at most 15 octets.
  TBytes out{heading, static_cast<uint8_t>((pattern.size() & 0x0F) << 4)};
  out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

TBytes TransferMessage(uint8_t heading, uint16_t destination) {
  return {heading, static_cast<uint8_t>(destination),
          static_cast<uint8_t>((destination >> 8) & 0x3F)};
}

TBytes ChangeoverMessage(uint8_t heading, uint8_t fsn) {
  return {heading, static_cast<uint8_t>(fsn & 0x7F)};
}

}  // namespace tracer::sim::ss7

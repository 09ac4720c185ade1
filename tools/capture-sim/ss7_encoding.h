// Encoding of SS7 signalling units (ITU-T Q.704, Q.707, Q.763): service information octet and
// routing label, ISUP messages with their three parameter parts, ISUP parameters, signalling link
// tests and MTP network management messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tracer::sim::ss7 {

using TBytes = std::vector<uint8_t>;

enum : uint8_t { kServiceSnm = 0, kServiceTest = 1, kServiceIsup = 5 };
enum : uint8_t { kNetworkInternational = 0, kNetworkNational = 2 };

// SIO: sub-service field (network indicator in its two high bits) and service indicator.
uint8_t Sio(uint8_t network_indicator, uint8_t service);
// Routing label: DPC (14 bits), OPC (14 bits), SLS or signalling link code (4 bits), little-endian.
TBytes RoutingLabel(uint16_t dpc, uint16_t opc, uint8_t sls);

struct TIsupParam {
  uint8_t Code = 0;
  TBytes Value;
};

// An ISUP message from its CIC on: CIC (12 bits used, little-endian), message type, the mandatory
// fixed part, the pointers and mandatory variable parameters, and the optional part. `optional`
// is nullopt for message types without an optional part; an empty list gives pointer 0.
TBytes IsupMessage(uint16_t cic, uint8_t type, const TBytes& fixed,
                   const std::vector<TBytes>& variable,
                   const std::optional<std::vector<TIsupParam>>& optional);

// Address digits as BCD, two to an octet, first digit in the low half; 'F' stands for ST.
TBytes BcdDigits(std::string_view digits);
// Called party number: nature of address, internal network number indicator, ISDN numbering plan.
TBytes CalledPartyNumber(uint8_t nature, bool inn_not_allowed, std::string_view digits);
// Calling party number: nature of address, presentation (0 allowed, 1 restricted), screening.
TBytes CallingPartyNumber(uint8_t nature, uint8_t presentation, uint8_t screening,
                          std::string_view digits);
TBytes SubsequentNumber(std::string_view digits);
// Cause indicators, ITU-T coding standard: location and cause value.
TBytes CauseIndicators(uint8_t location, uint8_t cause);
// Range and status: range, followed by range + 1 status bits when `status` is given.
TBytes RangeAndStatus(uint8_t range, std::optional<uint32_t> status);

// Signalling link test message: heading code 0x11 (SLTM) or 0x21 (SLTA), pattern length, pattern.
TBytes LinkTest(uint8_t heading, const TBytes& pattern);
// Network management: heading code followed by a destination (TFP, TFA, ...) or a forward sequence
// number (COO, COA).
TBytes TransferMessage(uint8_t heading, uint16_t destination);
TBytes ChangeoverMessage(uint8_t heading, uint8_t fsn);

// ISUP message type codes used by the generator.
enum : uint8_t {
  kIAM = 0x01,
  kSAM = 0x02,
  kACM = 0x06,
  kANM = 0x09,
  kREL = 0x0C,
  kSUS = 0x0D,
  kRES = 0x0E,
  kRLC = 0x10,
  kRSC = 0x12,
  kBLO = 0x13,
  kUBL = 0x14,
  kBLA = 0x15,
  kUBA = 0x16,
  kGRS = 0x17,
  kCGB = 0x18,
  kCGU = 0x19,
  kCGBA = 0x1A,
  kCGUA = 0x1B,
  kGRA = 0x29,
  kCPG = 0x2C,
};
// ISUP parameter codes used by the generator.
enum : uint8_t {
  kParamOptForwardCallInd = 0x08,
  kParamCallingPartyNumber = 0x0A,
  kParamBackwardCallInd = 0x11,
  kParamUserServiceInfo = 0x1D,
  kParamOptBackwardCallInd = 0x29,
  kParamPropDelayCounter = 0x31,
  kParamHopCounter = 0x3D,
};
// Management heading codes (H1 in the high half, H0 in the low half).
enum : uint8_t { kSLTM = 0x11, kSLTA = 0x21, kCOO = 0x11, kCOA = 0x21, kTFP = 0x14, kTFA = 0x54 };

}  // namespace tracer::sim::ss7

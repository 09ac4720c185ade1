// What the call correlator needs from one decoded ISUP or Q.931 message. The adapter in
// record_call_event.h fills it from a decoded record; tests and benchmarks build it directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tracer::calls {

enum class Protocol : uint8_t { Isup, Q931 };

// The messages the correlator tells apart. Other messages of a call only count on it.
enum class CallMessage : uint8_t {
  // ISUP
  IsupOther,        // call-associated message without a state change (SUS, RES, COT, FAC, ...)
  IsupSupervision,  // circuit supervision that never belongs to a call (BLO, GRA, CGU, ...)
  Iam,
  Sam,
  Acm,
  Cpg,
  Anm,
  Con,
  Rel,
  Rlc,
  Rsc,
  Grs,
  Cgb,
  // Q.931
  Q931Other,  // CALL PROCEEDING, PROGRESS, CONNECT ACKNOWLEDGE, STATUS, ...
  Setup,
  Alerting,
  Connect,
  Disconnect,
  Release,
  ReleaseComplete,
  Information,
  Restart,
};

Protocol ProtocolOf(CallMessage message);

// Restart indicator classes (Q.931 RESTART).
inline constexpr uint8_t kRestartIndicatedChannels = 0;
inline constexpr uint8_t kRestartSingleInterface = 6;
inline constexpr uint8_t kRestartAllInterfaces = 7;

struct CallEvent {
  CallMessage message = CallMessage::IsupOther;
  int32_t controllerId = 0;
  double receiveTime = 0;  // day number (LocalTime)
  uint8_t direction = 0;   // the frame's Direction
  int32_t channel = 0;     // the frame's Channel

  // ISUP. Label fields are empty for frames that came without a routing label.
  std::optional<int32_t> networkIndicator;
  std::optional<int32_t> opc;
  std::optional<int32_t> dpc;
  int32_t cic = 0;
  std::optional<int32_t> eventIndicator;  // CPG: 1 = alerting
  // GRS and CGB: range (the message's CIC up to CIC + range) and, for CGB, the status bits
  // (bit i of the string set: circuit CIC + i is blocked).
  uint8_t range = 0;
  std::array<uint8_t, 32> status{};
  bool hardwareBlocking = false;  // CGB: hardware failure oriented

  // Both protocols.
  std::optional<int32_t> causeValue;
  std::optional<int32_t> causeLocation;
  std::string callingDigits;
  std::string calledDigits;
  std::string subsequentDigits;  // SAM subsequent number, INFORMATION called party number

  // Q.931.
  int32_t callReference = 0;            // without the flag; 0 = global call reference
  uint8_t callReferenceFlag = 0;        // 0: sent by the side that allocated the value
  std::optional<int32_t> bChannel;      // channel identification: channel number
  std::optional<uint8_t> restartClass;  // RESTART: restart indicator class

  bool operator==(const CallEvent&) const = default;

  // True when status bit `index` is set.
  bool StatusBit(int index) const {
    return index >= 0 && index < 256 && (status[index / 8] >> (index % 8) & 1) != 0;
  }
};

}  // namespace tracer::calls

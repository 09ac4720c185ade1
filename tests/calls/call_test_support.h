// Compact call events and row printing for the call tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "calls/call_csv.h"
#include "calls/call_event.h"
#include "calls/call_row.h"

namespace tracer::calls::test {

inline constexpr int32_t kController = 7;
inline constexpr double kDay = 46000.0;  // 2025-12-09
// Point codes of three exchanges.
inline constexpr int32_t kA = 100;
inline constexpr int32_t kB = 200;
inline constexpr int32_t kC = 300;

// The day number `seconds` after the start of kDay.
inline double T(double seconds) {
  return kDay + seconds / 86400.0;
}

// A call event with chainable setters.
struct Ev : CallEvent {
  Ev& Ni(int32_t value) {
    networkIndicator = value;
    return *this;
  }
  Ev& NoLabel() {
    networkIndicator = opc = dpc = std::nullopt;
    return *this;
  }
  Ev& Dir(uint8_t value) {
    direction = value;
    return *this;
  }
  Ev& Chan(int32_t value) {
    channel = value;
    return *this;
  }
  Ev& Digits(std::string calling, std::string called) {
    callingDigits = std::move(calling);
    calledDigits = std::move(called);
    return *this;
  }
  Ev& More(std::string digits) {
    subsequentDigits = std::move(digits);
    return *this;
  }
  Ev& Cause(int32_t value, int32_t location) {
    causeValue = value;
    causeLocation = location;
    return *this;
  }
  Ev& Event(int32_t value) {
    eventIndicator = value;
    return *this;
  }
  Ev& Range(uint8_t value, uint32_t statusBits = 0, bool hardware = false) {
    range = value;
    for (int i = 0; i < 4; ++i) status[i] = static_cast<uint8_t>(statusBits >> (8 * i));
    hardwareBlocking = hardware;
    return *this;
  }
  Ev& B(int32_t value) {
    bChannel = value;
    return *this;
  }
  Ev& Class(uint8_t value) {
    restartClass = value;
    return *this;
  }
};

// ISUP message from `from` to `to` on `cic`, national network, link 4; the frame's Direction is
// 0 from the lower point code.
inline Ev Isup(CallMessage message, int32_t from, int32_t to, int32_t cic, double seconds) {
  Ev e;
  e.message = message;
  e.controllerId = kController;
  e.receiveTime = T(seconds);
  e.channel = 4;
  e.networkIndicator = 2;
  e.opc = from;
  e.dpc = to;
  e.direction = from < to ? 0 : 1;
  e.cic = cic;
  return e;
}

// Q.931 message on D-channel 1. `direction` 0 = user to network; `flag` 0 = from the side that
// allocated the call reference.
inline Ev Q931(CallMessage message, int32_t callReference, uint8_t direction, uint8_t flag,
               double seconds) {
  Ev e;
  e.message = message;
  e.controllerId = kController;
  e.receiveTime = T(seconds);
  e.channel = 1;
  e.direction = direction;
  e.callReference = callReference;
  e.callReferenceFlag = flag;
  return e;
}

inline std::string CsvLine(const CallRow& row) {
  std::ostringstream out;
  WriteCallCsvLine(out, row);
  return out.str();
}

}  // namespace tracer::calls::test

namespace tracer::calls {
// gtest prints rows as their CSV line (with the controller, which the CSV leaves out).
inline void PrintTo(const CallRow& row, std::ostream* out) {
  *out << "controller " << row.controllerId << ": " << test::CsvLine(row);
}

inline void PrintTo(const CallEvent& e, std::ostream* out) {
  auto opt = [](const auto& value) {
    return value ? std::to_string(static_cast<int64_t>(*value)) : std::string("-");
  };
  *out << "message " << static_cast<int>(e.message) << ", controller " << e.controllerId
       << ", time " << FormatCallTime(e.receiveTime) << ", direction " << int{e.direction}
       << ", channel " << e.channel << ", NI " << opt(e.networkIndicator) << ", OPC " << opt(e.opc)
       << ", DPC " << opt(e.dpc) << ", CIC " << e.cic << ", event " << opt(e.eventIndicator)
       << ", range " << int{e.range} << ", status";
  for (int i = 0; i < 4; ++i) *out << ' ' << int{e.status[i]};
  *out << ", hardware " << e.hardwareBlocking << ", cause " << opt(e.causeValue) << "/"
       << opt(e.causeLocation) << ", digits '" << e.callingDigits << "' '" << e.calledDigits
       << "' '" << e.subsequentDigits << "', call reference " << e.callReference << " flag "
       << int{e.callReferenceFlag} << ", B " << opt(e.bChannel) << ", class "
       << opt(e.restartClass);
}
}  // namespace tracer::calls

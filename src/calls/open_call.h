// An open call as the correlator holds it in memory: the call row's columns in about half the
// room of a CallRow (NULL as a value that cannot occur in place of std::optional), converted to
// and from a CallRow at the correlator's edges.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "calls/call_row.h"

namespace tracer::calls {

// An optional number in the room of the number itself: kNull stands for NULL.
template <class T, T kNull>
class CompactOptional {
 public:
  CompactOptional() = default;
  CompactOptional& operator=(std::optional<int32_t> value) {
    // The value has to fit T and differ from kNull: in an OptionalSmall, -32768 would read back as
    // NULL.
    value_ = value ? static_cast<T>(*value) : kNull;
    return *this;
  }
  explicit operator bool() const { return value_ != kNull; }
  // Not checked: on NULL this gives kNull itself, so test with operator bool first or use Get.
  int32_t operator*() const { return value_; }
  std::optional<int32_t> Get() const {
    return value_ == kNull ? std::nullopt : std::optional<int32_t>(value_);
  }
  // Goes through Get, so NULL equals an empty optional and no number, not even kNull given as a
  // plain value.
  bool operator==(const std::optional<int32_t>& other) const { return Get() == other; }

 private:
  T value_ = kNull;
};

using OptionalInt = CompactOptional<int32_t, std::numeric_limits<int32_t>::min()>;
using OptionalSmall = CompactOptional<int16_t, std::numeric_limits<int16_t>::min()>;

// An optional day number: NaN stands for NULL.
class OptionalTime {
 public:
  OptionalTime& operator=(double value) {
    value_ = value;
    return *this;
  }
  OptionalTime& operator=(std::optional<double> value) {
    // An empty optional becomes NaN here, which is what the tests below look for.
    value_ = value.value_or(std::numeric_limits<double>::quiet_NaN());
    return *this;
  }
  // isnan is needed because NaN is unequal even to itself; comparing value_ with NaN would never
  // find a NULL.
  explicit operator bool() const { return !std::isnan(value_); }
  // On NULL this gives NaN, for which every <, > and == is false.
  double operator*() const { return value_; }
  std::optional<double> Get() const {
    return std::isnan(value_) ? std::nullopt : std::optional<double>(value_);
  }

 private:
  double value_ = std::numeric_limits<double>::quiet_NaN();
};

// Members run from wide to narrow, which keeps the padding between them small. A column added here
// must also be copied in both FromRow and ToRow, or it is lost on the way in or out.
struct OpenCall {
  int64_t callId = 0;
  OptionalTime seized, alerted, answered, released, ended;
  std::string callingNumber;  // empty: NULL
  std::string calledNumber;   // empty: NULL
  int32_t controllerId = 0;
  int32_t channel = 0;
  OptionalInt opc, dpc, cic, callReference;
  int32_t messages = 0;
  OptionalSmall networkIndicator, releaseCause, releaseLocation;
  Protocol protocol = Protocol::Isup;
  Outcome outcome = Outcome::Open;
  std::optional<ReleasedBy> releasedBy;

  // callingDirection and bChannel of the row have no member here and are not carried over.
  static OpenCall FromRow(const CallRow& row) {
    OpenCall call;
    call.callId = row.callId;
    call.seized = row.seized;
    call.alerted = row.alerted;
    call.answered = row.answered;
    call.released = row.released;
    call.ended = row.ended;
    // NULL and an empty string both become empty, and ToRow writes either back as NULL.
    call.callingNumber = row.callingNumber.value_or("");
    call.calledNumber = row.calledNumber.value_or("");
    call.controllerId = row.controllerId;
    // A NULL channel becomes 0, and ToRow returns that 0 as a value, not as NULL.
    call.channel = row.channel.value_or(0);
    call.opc = row.opc;
    call.dpc = row.dpc;
    call.cic = row.cic;
    call.callReference = row.callReference;
    call.messages = row.messages;
    call.networkIndicator = row.networkIndicator;
    call.releaseCause = row.releaseCause;
    call.releaseLocation = row.releaseLocation;
    call.protocol = row.protocol;
    call.outcome = row.outcome;
    call.releasedBy = row.releasedBy;
    return call;
  }

  // Builds on a default CallRow, so the two fields without a member here stay empty in the result.
  CallRow ToRow() const {
    CallRow row;
    row.callId = callId;
    row.controllerId = controllerId;
    row.protocol = protocol;
    row.networkIndicator = networkIndicator.Get();
    row.opc = opc.Get();
    row.dpc = dpc.Get();
    row.cic = cic.Get();
    row.channel = channel;
    row.callReference = callReference.Get();
    if (!callingNumber.empty()) row.callingNumber = callingNumber;
    if (!calledNumber.empty()) row.calledNumber = calledNumber;
    row.seized = seized.Get();
    row.alerted = alerted.Get();
    row.answered = answered.Get();
    row.released = released.Get();
    row.ended = ended.Get();
    row.releaseCause = releaseCause.Get();
    row.releaseLocation = releaseLocation.Get();
    row.releasedBy = releasedBy;
    row.outcome = outcome;
    row.messages = messages;
    return row;
  }
};

}  // namespace tracer::calls

// One call as the call table holds it: every column, NULL as an empty optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calls/call_event.h"

namespace tracer::calls {

enum class Outcome : uint8_t { Open, Answered, Busy, NoAnswer, Rejected, Failed, Cancelled, Reset };
enum class ReleasedBy : uint8_t { Calling, Called };

std::string_view ProtocolName(Protocol protocol);        // "ISUP", "Q931"
std::string_view OutcomeName(Outcome outcome);           // "ANSWERED", "OPEN", ...
std::string_view ReleasedByName(ReleasedBy releasedBy);  // "CALLING", "CALLED"
std::optional<Protocol> ProtocolFromName(std::string_view name);
std::optional<Outcome> OutcomeFromName(std::string_view name);
std::optional<ReleasedBy> ReleasedByFromName(std::string_view name);

// Times are day numbers (days since 30 December 1899, as LocalTime).
struct CallRow {
  int64_t callId = 0;
  int32_t controllerId = 0;
  Protocol protocol = Protocol::Isup;
  std::optional<int32_t> networkIndicator;
  std::optional<int32_t> opc;
  std::optional<int32_t> dpc;
  std::optional<int32_t> cic;
  std::optional<int32_t> channel;
  std::optional<int32_t> callReference;
  std::optional<std::string> callingNumber;
  std::optional<std::string> calledNumber;
  std::optional<double> seized;
  std::optional<double> alerted;
  std::optional<double> answered;
  std::optional<double> released;
  std::optional<double> ended;
  std::optional<int32_t> releaseCause;
  std::optional<int32_t> releaseLocation;
  std::optional<ReleasedBy> releasedBy;
  Outcome outcome = Outcome::Open;
  int32_t messages = 0;

  // Not columns of the call table as it stands: what the correlator needs beyond them to
  // carry on exactly with a call read back after a restart. Without them (empty), a call read
  // back cannot tell its side from a frame's Direction (ISUP frames without a label, two Q.931
  // calls with one call reference value) nor be found by a RESTART of its B-channel.
  std::optional<int32_t> callingDirection;  // the frame Direction of the calling side's messages
  std::optional<int32_t> bChannel;          // Q.931: the B-channel of the call

  bool operator==(const CallRow&) const = default;
};

// The longest number the table keeps (VARCHAR(40)); longer digit strings are cut.
inline constexpr size_t kMaxNumberLength = 40;

}  // namespace tracer::calls

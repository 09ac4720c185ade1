/*
 * Turns the enumerations of call rows and messages into their names and back. Both directions for
 * an outcome read kOutcomeNames, so they cannot disagree; the name parsers match exactly, case
 * included, and give an empty optional for other text.
 */
#include "calls/call_row.h"

#include <array>
#include <utility>

namespace tracer::calls {

namespace {

constexpr std::array<std::pair<Outcome, std::string_view>, 8> kOutcomeNames{{
    {Outcome::Open, "OPEN"},
    {Outcome::Answered, "ANSWERED"},
    {Outcome::Busy, "BUSY"},
    {Outcome::NoAnswer, "NOANSWER"},
    {Outcome::Rejected, "REJECTED"},
    {Outcome::Failed, "FAILED"},
    {Outcome::Cancelled, "CANCELLED"},
    {Outcome::Reset, "RESET"},
}};

}  // namespace

Protocol ProtocolOf(CallMessage message) {
  // Rests on the order of CallMessage: ISUP values stand before Q931Other, Q.931 values from it
  // on. A new message has to go into its protocol's block.
  return message < CallMessage::Q931Other ? Protocol::Isup : Protocol::Q931;
}

std::string_view ProtocolName(Protocol protocol) {
  return protocol == Protocol::Isup ? "ISUP" : "Q931";
}

std::string_view OutcomeName(Outcome outcome) {
  for (const auto& [value, name] : kOutcomeNames)
    if (value == outcome) return name;
  // Reached only by a value outside the enumeration, as the table names all eight.
  return "OPEN";
}

std::string_view ReleasedByName(ReleasedBy releasedBy) {
  return releasedBy == ReleasedBy::Calling ? "CALLING" : "CALLED";
}

std::optional<Protocol> ProtocolFromName(std::string_view name) {
  if (name == "ISUP") return Protocol::Isup;
  if (name == "Q931") return Protocol::Q931;
  return std::nullopt;
}

std::optional<Outcome> OutcomeFromName(std::string_view name) {
  for (const auto& [value, text] : kOutcomeNames)
    if (text == name) return value;
  return std::nullopt;
}

std::optional<ReleasedBy> ReleasedByFromName(std::string_view name) {
  if (name == "CALLING") return ReleasedBy::Calling;
  if (name == "CALLED") return ReleasedBy::Called;
  return std::nullopt;
}

}  // namespace tracer::calls

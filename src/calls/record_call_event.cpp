#include "calls/record_call_event.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/date_time.h"
#include "common/int_conv.h"

namespace tracer::calls {

namespace {

using namespace std::string_view_literals;

constexpr std::array<std::pair<std::string_view, CallMessage>, 29> kIsupTables{{
    {"IAM", CallMessage::Iam},
    {"SAM", CallMessage::Sam},
    {"ACM", CallMessage::Acm},
    {"CPG", CallMessage::Cpg},
    {"ANM", CallMessage::Anm},
    {"CON", CallMessage::Con},
    {"REL", CallMessage::Rel},
    {"RLC", CallMessage::Rlc},
    {"RSC", CallMessage::Rsc},
    {"GRS", CallMessage::Grs},
    {"CGB", CallMessage::Cgb},
    // Circuit supervision and tests: never part of a call.
    {"CCR", CallMessage::IsupSupervision},
    {"LPA", CallMessage::IsupSupervision},
    {"BLO", CallMessage::IsupSupervision},
    {"UBL", CallMessage::IsupSupervision},
    {"BLA", CallMessage::IsupSupervision},
    {"UBA", CallMessage::IsupSupervision},
    {"CGU", CallMessage::IsupSupervision},
    {"CGBA", CallMessage::IsupSupervision},
    {"CGUA", CallMessage::IsupSupervision},
    {"GRA", CallMessage::IsupSupervision},
    {"CQM", CallMessage::IsupSupervision},
    {"CQR", CallMessage::IsupSupervision},
    {"UCIC", CallMessage::IsupSupervision},
    {"OLM", CallMessage::IsupSupervision},
    {"UPT", CallMessage::IsupSupervision},
    {"UPA", CallMessage::IsupSupervision},
    {"CRM", CallMessage::IsupSupervision},
    {"CRA", CallMessage::IsupSupervision},
}};

constexpr std::array<std::pair<std::string_view, CallMessage>, 8> kQ931Tables{{
    {"Q931_SETUP", CallMessage::Setup},
    {"Q931_ALERTING", CallMessage::Alerting},
    {"Q931_CONNECT", CallMessage::Connect},
    {"Q931_DISCONNECT", CallMessage::Disconnect},
    {"Q931_RELEASE", CallMessage::Release},
    {"Q931_RELEASE_COMPLETE", CallMessage::ReleaseComplete},
    {"Q931_INFORMATION", CallMessage::Information},
    {"Q931_RESTART", CallMessage::Restart},
}};

std::optional<int32_t> Int(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) return std::nullopt;
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "A7 01" into status octets; false on anything that is not hex octets.
bool ReadStatus(std::string_view text, std::array<uint8_t, 32>& status) {
  size_t octet = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
      continue;
    }
    if (octet < status.size()) status[octet++] = static_cast<uint8_t>(high << 4 | v);
    high = -1;
  }
  return high < 0;
}

}  // namespace

std::optional<CallEvent> CallEventFromRecord(const TMessageRecord& record) {
  CallEvent event;
  std::string_view table;
  std::optional<int32_t> systemType, cic, range, cgbType;
  std::optional<double> receiveTime;
  std::string_view status;
  bool decodeError = false;
  for (int i = 0; i < record.Count(); ++i) {
    const std::string_view name = record.Name(i);
    const std::string_view value = record.Value(i);
    if (name == "ControllerID") {
      event.controllerId = Int(value).value_or(0);
    } else if (name == "LocalTime") {
      receiveTime = ParseDayNumber(value);
    } else if (name == "SystemType") {
      systemType = Int(value);
    } else if (name == "Direction") {
      event.direction = static_cast<uint8_t>(Int(value).value_or(0));
    } else if (name == "Channel") {
      event.channel = Int(value).value_or(0);
    } else if (name == "Table") {
      table = value;
    } else if (name == "Descr") {
      decodeError = decodeError || value == "Decode Error";
    } else if (name == "OPC") {
      event.opc = Int(value);
    } else if (name == "DPC") {
      event.dpc = Int(value);
    } else if (name == "NetworkIndicator") {
      event.networkIndicator = Int(value);
    } else if (name == "CIC") {
      cic = Int(value);
    } else if (name == "CallingPartyNumber__Digits") {
      event.callingDigits = value;
    } else if (name == "CalledPartyNumber__Digits") {
      event.calledDigits = value;
    } else if (name == "SubsequentNumber__Digits") {
      event.subsequentDigits = value;
    } else if (name == "CauseIndicators__CauseValue" || name == "Cause__CauseValue") {
      event.causeValue = Int(value);
    } else if (name == "CauseIndicators__Location" || name == "Cause__Location") {
      event.causeLocation = Int(value);
    } else if (name == "EventInfo__Event") {
      event.eventIndicator = Int(value);
    } else if (name == "RangeAndStatus__Range") {
      range = Int(value);
    } else if (name == "RangeAndStatus__Status") {
      status = value;
    } else if (name == "CGSupervisionMsgType__Type") {
      cgbType = Int(value);
    } else if (name == "CallReference__Value") {
      event.callReference = Int(value).value_or(0);
    } else if (name == "CallReference__Direction") {
      event.callReferenceFlag = static_cast<uint8_t>(Int(value).value_or(0) != 0);
    } else if (name == "ChannelIdentification__Channel") {
      if (!event.bChannel) event.bChannel = Int(value);
    } else if (name == "RestartIndicator__Class") {
      if (auto v = Int(value); v && *v >= 0 && *v <= 7)
        event.restartClass = static_cast<uint8_t>(*v);
    }
  }
  if (decodeError || table.empty() || !systemType || !receiveTime) return std::nullopt;
  event.receiveTime = *receiveTime;

  if (*systemType == 1) {
    if (!cic) return std::nullopt;  // MTP management, link tests: not ISUP
    event.cic = *cic;
    event.message = CallMessage::IsupOther;
    for (const auto& [name, message] : kIsupTables)
      if (name == table) event.message = message;
    // A label comes whole or not at all.
    if (!event.opc || !event.dpc) event.opc = event.dpc = event.networkIndicator = std::nullopt;
    if (event.message == CallMessage::Grs || event.message == CallMessage::Cgb) {
      if (!range || *range < 0 || *range > 255 || !ReadStatus(status, event.status))
        return std::nullopt;
      event.range = static_cast<uint8_t>(*range);
      event.hardwareBlocking = cgbType == 1;
    }
    return event;
  }
  if (*systemType == 2) {
    if (!table.starts_with("Q931_")) return std::nullopt;
    event.message = CallMessage::Q931Other;
    for (const auto& [name, message] : kQ931Tables)
      if (name == table) event.message = message;
    // The called party number of an INFORMATION message holds overlap digits to add.
    if (event.message == CallMessage::Information) {
      event.subsequentDigits = std::move(event.calledDigits);
      event.calledDigits.clear();
    }
    return event;
  }
  return std::nullopt;
}

}  // namespace tracer::calls

/*
 * Reads one decoded record into a CallEvent in two stages: a loop gathers the known lines in
 * whatever order they come, then the system type decides which protocol's rules turn them into an
 * event or into nothing. EventFrom does this work for both entry points and asks a callable what
 * each line is. CallEventFromRecord answers by comparing names; RecordCallEvents::From answers
 * from a cache indexed by field id, which it brings up to date before the loop. Since From changes
 * that cache, one object must not be used by two threads at once.
 */
#include "calls/record_call_event.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/date_time.h"
#include "common/int_conv.h"

namespace tracer::calls {

namespace {

using namespace std::string_view_literals;

// Table names with a meaning of their own for the correlator. A name not listed here still gives
// an event, as IsupOther, provided the record has a CIC; so a supervision message left out would
// count as a message of a call.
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

// Other tables that start with Q931_ become Q931Other.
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

// -1 for a character that is no hex digit, which ReadStatus takes as a failure.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "A7 01" into status octets; false on anything that is not hex octets.
bool ReadStatus(std::string_view text, std::array<uint8_t, 32>& status) {
  size_t octet = 0;
  // The first digit of an octet waits here for its second; -1 means none is waiting. For "A7 01",
  // 10 waits until 7 makes 10 << 4 | 7 = 0xA7 in status[0], then 0x01 goes to status[1], which
  // sets status bit 8.
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
      continue;
    }
    // Octets after the 32nd are still checked as hex but not stored, so a long string cannot write
    // past the array.
    if (octet < status.size()) status[octet++] = static_cast<uint8_t>(high << 4 | v);
    high = -1;
  }
  // A digit left waiting means an odd number of digits and fails. Empty text succeeds and leaves
  // the status as it was. After a failure the array may be partly filled.
  return high < 0;
}

// The lines a call event reads; Other: any other line.
enum class Field : uint8_t {
  Other,
  ControllerId,
  LocalTime,
  SystemType,
  Direction,
  Channel,
  Table,
  Descr,
  Opc,
  Dpc,
  NetworkIndicator,
  Cic,
  CallingDigits,
  CalledDigits,
  SubsequentDigits,
  CauseValue,
  CauseLocation,
  EventIndicator,
  Range,
  Status,
  CgbType,
  CallReference,
  CallReferenceFlag,
  BChannel,
  RestartClass,
};

// Two names may lead to one field: the cause lines are named differently in ISUP and Q.931 but
// fill the same members of the event.
constexpr std::array<std::pair<std::string_view, Field>, 26> kFields{{
    {"ControllerID", Field::ControllerId},
    {"LocalTime", Field::LocalTime},
    {"SystemType", Field::SystemType},
    {"Direction", Field::Direction},
    {"Channel", Field::Channel},
    {"Table", Field::Table},
    {"Descr", Field::Descr},
    {"OPC", Field::Opc},
    {"DPC", Field::Dpc},
    {"NetworkIndicator", Field::NetworkIndicator},
    {"CIC", Field::Cic},
    {"CallingPartyNumber__Digits", Field::CallingDigits},
    {"CalledPartyNumber__Digits", Field::CalledDigits},
    {"SubsequentNumber__Digits", Field::SubsequentDigits},
    {"CauseIndicators__CauseValue", Field::CauseValue},
    {"Cause__CauseValue", Field::CauseValue},
    {"CauseIndicators__Location", Field::CauseLocation},
    {"Cause__Location", Field::CauseLocation},
    {"EventInfo__Event", Field::EventIndicator},
    {"RangeAndStatus__Range", Field::Range},
    {"RangeAndStatus__Status", Field::Status},
    {"CGSupervisionMsgType__Type", Field::CgbType},
    {"CallReference__Value", Field::CallReference},
    {"CallReference__Direction", Field::CallReferenceFlag},
    {"ChannelIdentification__Channel", Field::BChannel},
    {"RestartIndicator__Class", Field::RestartClass},
}};

// A linear search over the names, done once per new name by RecordCallEvents but once per line by
// CallEventFromRecord.
Field FieldNamed(std::string_view name) {
  for (const auto& [known, field] : kFields)
    if (known == name) return field;
  return Field::Other;
}

// A line's integer: typed when the record built it as one, else read from its text.
std::optional<int32_t> IntAt(const TMessageRecord& record, int i) {
  if (record.Kind(i) == FieldKind::Integer) {
    const int64_t v = record.Integer(i);
    // A number beyond 32 bits counts as missing; the cast would otherwise turn it into a different
    // number.
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  return Int(record.Value(i));
}

std::optional<double> TimeAt(const TMessageRecord& record, int i) {
  if (record.Kind(i) == FieldKind::Time) return record.Days(i);
  return ParseDayNumber(record.Value(i));
}

// Builds the event from the record's lines; fieldOf(i) says what line i is.
template <typename FieldOf>
std::optional<CallEvent> EventFrom(const TMessageRecord& record, FieldOf fieldOf) {
  CallEvent event;
  std::string_view table;
  std::optional<int32_t> systemType, cic, range, cgbType;
  std::optional<double> receiveTime;
  // Kept as text until the message is known, because only GRS and CGB have it parsed.
  std::string_view status;
  bool decodeError = false;
  // Nothing is decided inside the loop, since the Table or SystemType line may come after the
  // lines it gives meaning to.
  for (int i = 0; i < record.Count(); ++i) {
    switch (fieldOf(i)) {
      case Field::Other:
        break;
      case Field::ControllerId:
        event.controllerId = IntAt(record, i).value_or(0);
        break;
      case Field::LocalTime:
        receiveTime = TimeAt(record, i);
        break;
      case Field::SystemType:
        systemType = IntAt(record, i);
        break;
      case Field::Direction:
        event.direction = static_cast<uint8_t>(IntAt(record, i).value_or(0));
        break;
      case Field::Channel:
        event.channel = IntAt(record, i).value_or(0);
        break;
      case Field::Table:
        table = record.Value(i);
        break;
      case Field::Descr:
        // Once set it stays set, so a later Descr line with other text does not clear it.
        decodeError = decodeError || record.Value(i) == "Decode Error";
        break;
      case Field::Opc:
        event.opc = IntAt(record, i);
        break;
      case Field::Dpc:
        event.dpc = IntAt(record, i);
        break;
      case Field::NetworkIndicator:
        event.networkIndicator = IntAt(record, i);
        break;
      case Field::Cic:
        cic = IntAt(record, i);
        break;
      case Field::CallingDigits:
        event.callingDigits = record.Value(i);
        break;
      case Field::CalledDigits:
        event.calledDigits = record.Value(i);
        break;
      case Field::SubsequentDigits:
        event.subsequentDigits = record.Value(i);
        break;
      case Field::CauseValue:
        event.causeValue = IntAt(record, i);
        break;
      case Field::CauseLocation:
        event.causeLocation = IntAt(record, i);
        break;
      case Field::EventIndicator:
        event.eventIndicator = IntAt(record, i);
        break;
      case Field::Range:
        range = IntAt(record, i);
        break;
      case Field::Status:
        status = record.Value(i);
        break;
      case Field::CgbType:
        cgbType = IntAt(record, i);
        break;
      case Field::CallReference:
        event.callReference = IntAt(record, i).value_or(0);
        break;
      case Field::CallReferenceFlag:
        // Any non-zero number counts as flag 1; a missing or unreadable one as 0.
        event.callReferenceFlag = static_cast<uint8_t>(IntAt(record, i).value_or(0) != 0);
        break;
      case Field::BChannel:
        // The first readable channel stays: with lines for 5 and then 6 the event keeps 5. Most
        // other lines let the last one win.
        if (!event.bChannel) event.bChannel = IntAt(record, i);
        break;
      case Field::RestartClass:
        // A class outside 0 to 7 is ignored and leaves restartClass as it was, normally empty.
        if (auto v = IntAt(record, i); v && *v >= 0 && *v <= 7)
          event.restartClass = static_cast<uint8_t>(*v);
        break;
    }
  }
  // These are required for an event. Controller and channel are not: without a readable line they
  // stay 0.
  if (decodeError || table.empty() || !systemType || !receiveTime) return std::nullopt;
  event.receiveTime = *receiveTime;

  if (*systemType == 1) {
    if (!cic) return std::nullopt;  // MTP management, link tests: not ISUP
    event.cic = *cic;
    // The default for a table that the search below does not find.
    event.message = CallMessage::IsupOther;
    for (const auto& [name, message] : kIsupTables)
      if (name == table) event.message = message;
    // A label comes whole or not at all.
    if (!event.opc || !event.dpc) event.opc = event.dpc = event.networkIndicator = std::nullopt;
    if (event.message == CallMessage::Grs || event.message == CallMessage::Cgb) {
      // The range is checked before it is narrowed to eight bits, where 300 would become 44. A
      // missing Status line is accepted with all bits 0, as ReadStatus takes empty text, but a
      // malformed one drops the whole event.
      if (!range || *range < 0 || *range > 255 || !ReadStatus(status, event.status))
        return std::nullopt;
      event.range = static_cast<uint8_t>(*range);
      // An empty cgbType is unequal to 1, so a missing type line means not hardware oriented.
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
      // The digits move so that they are not also taken for a complete called number. The clear()
      // is needed because a moved-from string has an unspecified content.
      event.subsequentDigits = std::move(event.calledDigits);
      event.calledDigits.clear();
    }
    return event;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CallEvent> RecordCallEvents::From(const TMessageRecord& record) {
  if (record.Empty()) return std::nullopt;
  const FieldNameTable& names = record.Names();
  // Has to come before Size() is read: a name that got its id later would have no entry in the
  // cache, and its line would be passed over as Other.
  record.Id(0);  // gives every line its id
  // Ids mean something only within one name table, so another serial empties the cache. With the
  // same serial the loop below adds just the new names: with 40 cached and 43 in the table, it
  // looks up ids 40 to 42.
  if (names.Serial() != names_serial_) {
    field_of_id_.clear();
    names_serial_ = names.Serial();
  }
  // Names seen for the first time since the table was last seen are looked up once.
  for (FieldId id = static_cast<FieldId>(field_of_id_.size()); id < names.Size(); ++id)
    field_of_id_.push_back(static_cast<uint8_t>(FieldNamed(names.Name(id))));
  // The bound check makes an id without a cache entry an unknown line instead of a read past the
  // vector.
  return EventFrom(record, [&](int i) {
    const FieldId id = record.Id(i);
    return id < field_of_id_.size() ? static_cast<Field>(field_of_id_[id]) : Field::Other;
  });
}

std::optional<CallEvent> CallEventFromRecord(const TMessageRecord& record) {
  return EventFrom(record, [&](int i) { return FieldNamed(record.Name(i)); });
}

}  // namespace tracer::calls

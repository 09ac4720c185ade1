// The ladder model of a call and its text form.
#include "callsearch/call_ladder.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "calls/call_kpi.h"
#include "common/date_time.h"

namespace tracer::callsearch {

namespace {

// An empty function tests false and leaves the number as it is. Numbers in the header and in the
// labels pass through here, so masking is applied while the model is built and LadderText has none
// to do.
std::string Shown(const NumberShown& show, std::string_view number) {
  return show ? show(number) : std::string(number);
}

// "2026-12-15 10:00:00.000", or "-" for no time.
std::string TimeText(const std::optional<double>& days) {
  if (!days) return "-";
  const LocalDateTime t = FromDayNumber(*days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

// Gives nullopt for a column that is absent, does not start with a number or does not fit an int,
// so one odd field never stops the ladder from being built.
std::optional<int32_t> IntField(const CallMessage& m, std::string_view column) {
  const std::optional<std::string_view> text = m.Field(column);
  if (!text) return std::nullopt;
  try {
    return std::stoi(std::string(*text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The message's name as the ladder shows it: "IAM", "SETUP", "RELEASE COMPLETE".
std::string MessageName(std::string_view message) {
  std::string name(message);
  // Searching back from position 0 can match only at the start, so this is a prefix test. It must
  // come before the underscores are replaced, or the prefix would no longer match.
  if (name.rfind("Q931_", 0) == 0) name.erase(0, 5);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// An empty result means the code has no text here; Label then writes the number, as in "event 9".
std::string_view EventText(int32_t event) {
  switch (event) {
    case 1:
      return "alerting";
    case 2:
      return "progress";
    case 3:
      return "in-band info";
    case 4:
      return "forwarded on busy";
    case 5:
      return "forwarded on no reply";
    case 6:
      return "forwarded unconditional";
    default:
      return {};
  }
}

// Adds only the parts the message has, in a fixed order: numbers, subsequent digits, event, cause.
// With no calling number the label reads "IAM -> 7654321".
std::string Label(const CallMessage& m, const CauseTexts& causes, const NumberShown& show) {
  std::string label = MessageName(m.message);
  const auto calling = m.Field("CALLINGPARTYNUMBER__DIGITS");
  const auto called = m.Field("CALLEDPARTYNUMBER__DIGITS");
  if (calling) label += " " + Shown(show, *calling);
  if (called) label += " -> " + Shown(show, *called);
  if (const auto digits = m.Field("SUBSEQUENTNUMBER__DIGITS")) label += " " + Shown(show, *digits);
  if (const auto event = IntField(m, "EVENTINFO__EVENT")) {
    const std::string_view text = EventText(*event);
    label += " " + (text.empty() ? "event " + std::to_string(*event) : std::string(text));
  }
  // The cause may stand in either of two columns; the second is read only when the first gives no
  // number.
  std::optional<int32_t> cause = IntField(m, "CAUSEINDICATORS__CAUSEVALUE");
  if (!cause) cause = IntField(m, "CAUSE__CAUSEVALUE");
  if (cause) label += " cause " + causes.Describe(*cause);
  return label;
}

// For ISUP the message's own OPC decides when it equals one of the call's two point codes.
// Otherwise its direction is compared with that of the calling side, and when either is absent the
// way stays Unknown.
LadderArrow::Way WayOf(const calls::CallRow& call, const CallMessage& m) {
  const std::optional<int32_t> direction = IntField(m, "DIRECTION");
  if (call.protocol == calls::Protocol::Isup) {
    if (const std::optional<int32_t> opc = IntField(m, "OPC"); opc && call.opc) {
      if (*opc == *call.opc) return LadderArrow::LeftToRight;
      if (call.dpc && *opc == *call.dpc) return LadderArrow::RightToLeft;
    }
    if (direction && call.callingDirection)
      return *direction == *call.callingDirection ? LadderArrow::LeftToRight
                                                  : LadderArrow::RightToLeft;
    return LadderArrow::Unknown;
  }
  // Q.931: the capture's Direction 0 is user to network, 1 network to user.
  if (direction == 0) return LadderArrow::LeftToRight;
  // An absent direction equals neither 0 nor 1 and so falls through to Unknown.
  if (direction == 1) return LadderArrow::RightToLeft;
  return LadderArrow::Unknown;
}

std::string PointCodeText(const std::optional<int32_t>& pc) {
  if (!pc) return "?";
  return std::to_string(*pc) + " (" + PointCode383(*pc) + ")";
}

std::string Opt(const std::optional<int32_t>& v) {
  return v ? std::to_string(*v) : "?";
}

// ISUP calls are placed by circuit and point codes, Q.931 calls by channel and call reference.
// These main parts show "?" when unknown, while the network indicator, B-channel and calling side
// are left out.
std::string RouteText(const calls::CallRow& call) {
  if (call.protocol == calls::Protocol::Isup) {
    std::string route = "CIC " + Opt(call.cic) + ", OPC " + PointCodeText(call.opc) + " -> DPC " +
                        PointCodeText(call.dpc);
    if (call.networkIndicator) route += ", NI " + std::to_string(*call.networkIndicator);
    return route;
  }
  std::string route =
      "channel " + Opt(call.channel) + ", call reference " + Opt(call.callReference);
  if (call.bChannel) route += ", B-channel " + std::to_string(*call.bChannel);
  if (call.callingDirection == 0 || call.callingDirection == 1)
    route += std::string(", calling side ") + (*call.callingDirection == 0 ? "user" : "network");
  return route;
}

}  // namespace

// The top 3, middle 8 and low 3 bits; bits above the 14th are dropped. 2057 is 2048 + 8 + 1 and
// gives "1-1-1".
std::string PointCode383(int32_t pc) {
  return std::to_string((pc >> 11) & 7) + "-" + std::to_string((pc >> 3) & 0xFF) + "-" +
         std::to_string(pc & 7);
}

// Goes by the suffix, so a further digits column counts as a number without a change here.
bool IsNumberColumn(std::string_view column) {
  return column.ends_with("__DIGITS");
}

bool MayHoldNumber(std::string_view column) {
  return column == "UNKNOWNPARAMETERS" || column.ends_with("__RAW");
}

// Fills the header from the call row and makes one arrow for each message, in the order given. The
// messages must already be in time order, since the first may serve as zero for the offsets. All
// values are final text, so the drawing side needs neither the call nor the cause texts.
CallLadder BuildLadder(const calls::CallRow& call, const std::vector<CallMessage>& messages,
                       const CauseTexts& causes, const NumberShown& show) {
  CallLadder ladder;
  if (call.protocol == calls::Protocol::Isup) {
    ladder.left = PointCodeText(call.opc);
    ladder.right = PointCodeText(call.dpc);
  } else {
    ladder.left = "user";
    ladder.right = "network";
  }
  auto& h = ladder.header;
  h.emplace_back("Call", std::to_string(call.callId) + " " +
                             std::string(calls::ProtocolName(call.protocol)) + ", " +
                             RouteText(call));
  h.emplace_back("Calling", call.callingNumber ? Shown(show, *call.callingNumber) : "-");
  h.emplace_back("Called", call.calledNumber ? Shown(show, *call.calledNumber) : "-");
  h.emplace_back("Seized", TimeText(call.seized));
  h.emplace_back("Alerted", TimeText(call.alerted));
  h.emplace_back("Answered", TimeText(call.answered));
  h.emplace_back("Released", TimeText(call.released));
  h.emplace_back("Ended", TimeText(call.ended));
  h.emplace_back("Outcome", std::string(calls::OutcomeName(call.outcome)));
  std::string cause = call.releaseCause ? causes.Describe(*call.releaseCause) : "-";
  // Location and releasing side are added even when the cause itself is unknown and shows as "-".
  if (call.releaseLocation) cause += ", location " + std::to_string(*call.releaseLocation);
  if (call.releasedBy)
    cause += ", released by " + std::string(calls::ReleasedByName(*call.releasedBy));
  h.emplace_back("Cause", cause);
  // As the route KPIs define them.
  const std::optional<int64_t> pdd = calls::PostDialDelayMs(call);
  h.emplace_back("Post-dial delay", pdd ? std::to_string(*pdd) + " ms" : "-");
  const std::optional<int64_t> hold = calls::HoldTimeMs(call);
  char hold_text[32] = "-";
  // Milliseconds are padded to three digits, so 5007 ms reads "5.007 s" and not "5.7 s".
  if (hold)
    std::snprintf(hold_text, sizeof hold_text, "%lld.%03lld s",
                  static_cast<long long>(*hold / 1000), static_cast<long long>(*hold % 1000));
  h.emplace_back("Hold time", hold_text);
  std::string count = std::to_string(messages.size());
  // A negative count is raised to 0 first; converted to size_t as it is, it would become huge and
  // make the list look short.
  if (messages.size() < static_cast<size_t>(std::max(call.messages, 0)))
    count += " of " + std::to_string(call.messages) +
             " counted (the others are no longer in the message tables)";
  h.emplace_back("Messages", count);

  // Offsets from the seizure; a call whose seizure was not seen counts from its first message.
  int64_t base_us = 0;
  if (call.seized)
    base_us = DayNumberMicroseconds(*call.seized);
  else if (!messages.empty())
    base_us = messages.front().time_us;
  if (!call.seized) h.emplace_back("Offsets", "from the first message (no seizure seen)");
  for (const CallMessage& m : messages) {
    LadderArrow& arrow = ladder.arrows.emplace_back();
    arrow.way = WayOf(call, m);
    const int64_t delta = m.time_us - base_us;
    // Microseconds are cut towards zero on both sides of the base: 1999 gives 1 ms, -1999 gives -1
    // ms.
    arrow.offset_ms = delta >= 0 ? delta / 1000 : -((-delta) / 1000);
    arrow.label = Label(m, causes, show);
  }
  return ladder;
}

// Works in two passes: it first measures the widest name, offset and label, then writes each line
// padded to those widths, so the lanes stand in the same columns all the way down.
std::string LadderText(const CallLadder& ladder) {
  std::string out;
  size_t name_width = 0;
  for (const auto& [name, value] : ladder.header) name_width = std::max(name_width, name.size());
  // Values start two blanks after the colon of the longest name. With "Post-dial delay" (15
  // characters) each value starts after 18 characters.
  for (const auto& [name, value] : ladder.header)
    out += name + ":" + std::string(name_width + 2 - name.size(), ' ') + value + "\n";
  out += "\n";

  std::vector<std::string> offsets;
  size_t offset_width = 0, label_width = 0;
  for (const LadderArrow& a : ladder.arrows) {
    // Only the plus sign is added here; to_string writes the minus itself.
    offsets.push_back((a.offset_ms >= 0 ? "+" : "") + std::to_string(a.offset_ms) + " ms");
    offset_width = std::max(offset_width, offsets.back().size());
    label_width = std::max(label_width, a.label.size());
  }
  // Where the left lane line stands, and the room between the two lines.
  const size_t left_bar = std::max(offset_width + 2 + label_width + 2, ladder.left.size() / 2);
  // The side names are centred on the bars, so about half of each reaches into the lane; the 4
  // extra keeps them apart. Two names of 22 characters give a lane of 26.
  const size_t lane = std::max<size_t>(24, (ladder.left.size() + ladder.right.size()) / 2 + 4);
  // The lane's characters lie between the bars, hence one more than its width.
  const size_t right_bar = left_bar + lane + 1;

  // Cannot go below zero, because left_bar is at least half the length of the left name.
  std::string names(left_bar - ladder.left.size() / 2, ' ');
  names += ladder.left;
  const size_t right_at = right_bar - ladder.right.size() / 2;
  // The sizes are unsigned, so the comparison comes before the subtraction, which would otherwise
  // wrap.
  names += std::string(right_at > names.size() ? right_at - names.size() : 1, ' ');
  names += ladder.right;
  out += names + "\n";
  out += std::string(left_bar, ' ') + "|" + std::string(lane, ' ') + "|\n";

  for (size_t i = 0; i < ladder.arrows.size(); ++i) {
    const LadderArrow& a = ladder.arrows[i];
    std::string line =
        std::string(offset_width - offsets[i].size(), ' ') + offsets[i] + "  " + a.label;
    // left_bar leaves room for the widest offset and label plus two blanks, so this count is at
    // least 2.
    line += std::string(left_bar - line.size(), ' ');
    // Each form is lane + 2 characters long, bars included, which keeps the right bar straight.
    // For a lane of 24 the unknown way has 11 dashes, "?" and 12 dashes.
    switch (a.way) {
      case LadderArrow::LeftToRight:
        line += "|" + std::string(lane - 1, '-') + ">|";
        break;
      case LadderArrow::RightToLeft:
        line += "|<" + std::string(lane - 1, '-') + "|";
        break;
      case LadderArrow::Unknown:
        line += "|" + std::string((lane - 1) / 2, '-') + "?" +
                std::string(lane - 1 - (lane - 1) / 2, '-') + "|";
        break;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace tracer::callsearch

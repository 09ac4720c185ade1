// Call events as frames (see scenario_frames.h).
#include "scenario_frames.h"

#include <optional>
#include <stdexcept>

#include "message_names.h"
#include "q931_encoding.h"
#include "sim_frame.h"
#include "ss7_encoding.h"

namespace tracer::calls::test {
namespace {

namespace s7 = sim::ss7;
namespace q9 = sim::q931;
using Bytes = std::vector<uint8_t>;
using Optional = std::optional<std::vector<s7::TIsupParam>>;

// The forward call indicators take two octets, so the four named fields fill five. Nothing from
// the event goes in here: IAMs made below differ in CIC, called digits and calling digits alone.
const Bytes kIamFixed = {0x00, 0x60, 0x01, 0x0A,
                         0x00};  // nature, forward call ind., category, medium
const Bytes kBackwardCallInd = {0x16, 0x14};
// An engaged but empty list differs from std::nullopt: types that can have an optional part pass
// this when they put nothing there, while RSC, GRS, CGB and BLO, which have no such part in ISUP,
// pass std::nullopt.
const Optional kEmptyOptional = std::vector<s7::TIsupParam>{};

// Keeps the low eight bits without a range check: 300 would go out as 44, so a value must lie in 0
// to 255 to come back unchanged.
uint8_t Octet(int32_t value) {
  return static_cast<uint8_t>(value);
}

Bytes IsupBody(const CallEvent& e) {
  const auto cic = static_cast<uint16_t>(e.cic);
  // A lambda, so that the check runs for a REL and not for messages without a cause. The cause
  // indicators hold value and location together, so one without the other is refused too.
  auto cause = [&] {
    if (!e.causeValue || !e.causeLocation)
      throw std::invalid_argument("an ISUP REL needs a cause and its location");
    return s7::CauseIndicators(Octet(*e.causeLocation), Octet(*e.causeValue));
  };
  // Status byte 0 holds the lowest bits: bytes 05 02 00 00 give 0x205, that is bits 0, 2 and 9.
  // Widening to uint32_t before the shift keeps byte 3, moved by 24, from overflowing an int.
  uint32_t status = 0;
  for (int i = 0; i < 4; ++i) status |= uint32_t{e.status[i]} << (8 * i);
  switch (e.message) {
    case CallMessage::Iam: {
      std::vector<s7::TIsupParam> optional;
      if (!e.callingDigits.empty())
        optional.push_back(
            {s7::kParamCallingPartyNumber, s7::CallingPartyNumber(3, 0, 3, e.callingDigits)});
      // The called number is mandatory in an IAM and is written even without digits; the calling
      // number is optional and left out when empty.
      return s7::IsupMessage(cic, s7::kIAM, kIamFixed,
                             {s7::CalledPartyNumber(3, false, e.calledDigits)}, optional);
    }
    case CallMessage::Sam:
      return s7::IsupMessage(cic, s7::kSAM, {}, {s7::SubsequentNumber(e.subsequentDigits)},
                             kEmptyOptional);
    case CallMessage::Acm:
      return s7::IsupMessage(cic, s7::kACM, kBackwardCallInd, {}, kEmptyOptional);
    case CallMessage::Cpg:
      // The event octet is mandatory in a CPG, so an unset indicator goes out as 2 (progress); a
      // step that must come back equal has to set it.
      return s7::IsupMessage(cic, s7::kCPG, {Octet(e.eventIndicator.value_or(2))}, {},
                             kEmptyOptional);
    case CallMessage::Anm:
      return s7::IsupMessage(cic, s7::kANM, {}, {}, kEmptyOptional);
    case CallMessage::Con:
      return s7::IsupMessage(cic, 0x07, kBackwardCallInd, {}, kEmptyOptional);
    case CallMessage::Rel:
      return s7::IsupMessage(cic, s7::kREL, {}, {cause()}, kEmptyOptional);
    case CallMessage::Rlc:
      return s7::IsupMessage(cic, s7::kRLC, {}, {}, kEmptyOptional);
    case CallMessage::Rsc:
      return s7::IsupMessage(cic, s7::kRSC, {}, {}, std::nullopt);
    // A GRS carries the range alone; status bits set in the event are dropped.
    case CallMessage::Grs:
      return s7::IsupMessage(cic, s7::kGRS, {}, {s7::RangeAndStatus(e.range, std::nullopt)},
                             std::nullopt);
    case CallMessage::Cgb:
      return s7::IsupMessage(cic, s7::kCGB, {Octet(e.hardwareBlocking ? 1 : 0)},
                             {s7::RangeAndStatus(e.range, status)}, std::nullopt);
    case CallMessage::IsupOther:
      return s7::IsupMessage(cic, s7::kSUS, {0x00}, {}, kEmptyOptional);
    case CallMessage::IsupSupervision:
      return s7::IsupMessage(cic, s7::kBLO, {}, {}, std::nullopt);
    // A new ISUP value of CallMessage needs its own case above, or its frames fail here at run
    // time.
    default:
      throw std::invalid_argument("not an ISUP message");
  }
}

uint8_t Q931Type(CallMessage message) {
  switch (message) {
    case CallMessage::Setup:
      return q9::kSetup;
    case CallMessage::Alerting:
      return q9::kAlerting;
    case CallMessage::Connect:
      return q9::kConnect;
    case CallMessage::Disconnect:
      return q9::kDisconnect;
    case CallMessage::Release:
      return q9::kRelease;
    case CallMessage::ReleaseComplete:
      return q9::kReleaseComplete;
    case CallMessage::Information:
      return 0x7B;
    case CallMessage::Restart:
      return 0x46;
    case CallMessage::Q931Other:
      return q9::kCallProceeding;
    default:
      throw std::invalid_argument("not a Q.931 message");
  }
}

// The elements in ascending order: cause, channel identification, calling and called party
// numbers, restart indicator.
Bytes Q931Body(const CallEvent& e) {
  // Q.931 wants the identifiers ascending, here 0x08, 0x18, 0x6C, 0x70, 0x79, so a new element has
  // to be pushed at its own place.
  std::vector<q9::TElement> elements;
  // Unlike the ISUP REL, a cause without a location is accepted and goes out with location 0.
  if (e.causeValue)
    elements.push_back(q9::Cause(Octet(e.causeLocation.value_or(0)), Octet(*e.causeValue)));
  if (e.bChannel) elements.push_back(q9::ChannelIdentification(Octet(*e.bChannel), true));
  if (!e.callingDigits.empty())
    elements.push_back(q9::CallingPartyNumber(q9::kTonNational, 0, 3, e.callingDigits));
  // INFORMATION carries its overlap digits in a called party number.
  const std::string& called =
      e.message == CallMessage::Information ? e.subsequentDigits : e.calledDigits;
  if (!called.empty()) elements.push_back(q9::CalledPartyNumber(q9::kTonNational, called));
  // The top bit is the extension bit that marks the last octet: class 7 (all interfaces) becomes
  // 0x87, class 0 becomes 0x80.
  if (e.restartClass) elements.push_back({0x79, {Octet(0x80 | *e.restartClass)}});
  return q9::Message(static_cast<uint16_t>(e.callReference), e.callReferenceFlag != 0,
                     Q931Type(e.message), elements);
}

}  // namespace

ScenarioFrame FrameOf(const CallEvent& e, int32_t milliseconds) {
  // The event's controllerId and receiveTime have no place in the frame; whoever decodes it must
  // supply them again.
  TFrameHeader header;
  header.Direction = e.direction;
  header.Milliseconds = milliseconds;
  header.Channel = static_cast<uint16_t>(e.channel);
  Bytes payload;
  if (ProtocolOf(e.message) == Protocol::Isup) {
    header.SystemType = kSystemSS7;
    const Bytes body = IsupBody(e);
    // Both point codes are needed for a label. With one missing, the other and the network
    // indicator are dropped as well.
    if (e.opc && e.dpc) {
      header.SignalType = kFrameSignalling;
      payload.push_back(
          s7::Sio(Octet(e.networkIndicator.value_or(s7::kNetworkNational)), s7::kServiceIsup));
      // The destination comes first, as in the MTP label. The last argument is the link selection,
      // which ISUP takes from the low four CIC bits: CIC 33 gives 1.
      const Bytes label = s7::RoutingLabel(static_cast<uint16_t>(*e.dpc),
                                           static_cast<uint16_t>(*e.opc), Octet(e.cic & 0x0F));
      payload.insert(payload.end(), label.begin(), label.end());
    } else {
      header.SignalType = kFrameShortForm;  // from the CIC on: no label
    }
    payload.insert(payload.end(), body.begin(), body.end());
  } else {
    header.SystemType = kSystemISDN;
    header.SignalType = kFrameSignalling;
    payload = Q931Body(e);
  }
  ScenarioFrame frame;
  frame.bytes = sim::BuildFrame(header, payload);
  // Classified from the finished bytes, not from e.message, so the name follows what was really
  // encoded.
  frame.table = sim::ClassifyFrame(frame.bytes);
  return frame;
}

std::vector<PlacedScenario> PlaceAllScenarios(int32_t controllerId) {
  std::vector<PlacedScenario> placed;
  int64_t calls = 0;
  int32_t milliseconds = 0;
  for (const Scenario& scenario : Scenarios()) {
    // The reference holds until the next emplace_back, so it must not outlive this pass of the
    // loop. The new element already counts in size(), hence the index size() - 1 below.
    PlacedScenario& run = placed.emplace_back();
    // `calls` is the number of rows in the scenarios before this one: after scenarios with 2 and 1
    // rows it is 3, so the next CALL_ID is 4. It must therefore grow after this call, not before.
    run.scenario = Placed(scenario, static_cast<int>(placed.size() - 1), calls, controllerId);
    run.firstMs = milliseconds + 1;
    for (const Step& step : run.scenario.steps)
      run.frames.push_back(FrameOf(step.event, ++milliseconds));
    calls += static_cast<int64_t>(scenario.rows.size());
  }
  return placed;
}

}  // namespace tracer::calls::test

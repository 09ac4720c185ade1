// Traffic plans: each procedure (a call, a supervision exchange, a link test, a management
// exchange) is planned whole when it starts; frames are taken one at a time from randomly chosen
// running procedures, so that procedures interleave as on a real link.
#include "traffic_generator.h"

#include <array>
#include <optional>

#include "message_names.h"
#include "q931_encoding.h"
#include "ss7_encoding.h"

namespace tracer::sim {
namespace {

// Produces an endless mix of SS7 and ISDN frames. Next() picks a system by weight and sometimes
// plans a new procedure; Emit() then takes the front step of a random running one, so steps keep
// their order inside a procedure while procedures mix. Planning reserves circuits, or a channel
// and call reference, and Release() returns them once the last step is taken, so running
// procedures do not share them. Random choices all draw from random_, so adding or moving a draw
// changes the later traffic for a given seed.
constexpr std::size_t kMaxRunning = 48;  // procedures per system running at once
constexpr uint32_t kStartChance = 25;    // percent: start a new procedure instead of advancing one

constexpr std::array<const char*, 10> kAreaCodes = {"20",  "30",  "40",  "69",   "89",
                                                    "211", "341", "531", "4721", "6221"};
constexpr std::array<const char*, 11> kCountryCodes = {"1", "33", "44",  "49",  "39", "34",
                                                       "7", "48", "380", "372", "81"};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

TTrafficGenerator::TTrafficGenerator(uint64_t seed, TTrafficMix mix) : random_(seed), mix_(mix) {
  // With both weights at 0 there would be nothing to choose from, so such a mix becomes SS7 only.
  if (mix_.SS7 + mix_.ISDN == 0) mix_.SS7 = 1;
  // Channel bases 0, 2 and 4 with 2, 2 and 1 links give channels 0-1, 2-3 and 4, so no two
  // linksets share a channel. Keep this when adding one.
  linksets_.push_back({1201, 2314, ss7::kNetworkNational, 0, 2, 2, {}});
  linksets_.push_back({1201, 3050, ss7::kNetworkNational, 2, 2, 2, {}});
  linksets_.push_back({1201, 8421, ss7::kNetworkInternational, 4, 1, 1, {}});
  // These channel numbers also occur among the SS7 links; the system type in each frame tells them
  // apart.
  spans_.push_back({1, {}, {}});
  spans_.push_back({2, {}, {}});
}

TSimFrame TTrafficGenerator::Next() {
  const std::array<uint32_t, 2> weights = {mix_.SS7, mix_.ISDN};
  const bool ss7 = random_.Weighted(weights) == 0;
  // Refers to the list itself, not to an element, so it stays valid when a new procedure makes the
  // vector grow.
  auto& running = ss7 ? ss7_ : isdn_;
  // An empty list must start something, because Emit() needs an element to pick. Otherwise one
  // frame in four starts a procedure while fewer than 48 run. The new procedure need not supply
  // this frame: the pick below covers all running ones.
  if (running.empty() || (running.size() < kMaxRunning && random_.Chance(kStartChance))) {
    if (ss7) {
      StartSS7Procedure();
    } else {
      StartISDNProcedure();
    }
  }
  return Emit(running, random_.Below(static_cast<uint32_t>(running.size())));
}

TSimFrame TTrafficGenerator::Emit(std::vector<TProcedure>& procedures, std::size_t index) {
  TProcedure& procedure = procedures[index];
  // Moved out first, because the procedure may be overwritten below while the payload and name are
  // still needed.
  TStep step = std::move(procedure.Steps.front());
  procedure.Steps.pop_front();
  if (procedure.Steps.empty()) {
    // Must come before the overwrite, since Release() reads the reserved circuits or channel from
    // the procedure.
    Release(procedure);
    // Filling the gap with the last entry avoids shifting the rest. List order carries no meaning,
    // as the pick is random. `procedure` must not be used after this.
    procedures[index] = std::move(procedures.back());
    procedures.pop_back();
  }
  // Both systems share this clock. It advances 0 to 39 ms per frame, so neighbouring frames can
  // carry the same time.
  clock_ms_ += random_.Below(40);

  uint8_t type = kFrameSignalling;
  if (step.ShortFormSkip != 0) {
    const std::array<uint32_t, 3> forms = {80, 10, 10};
    // The pick of 0, 1 or 2 is added to the base type, so this relies on the other two forms
    // having the next two type values.
    type = static_cast<uint8_t>(kFrameSignalling + random_.Weighted(forms));
  } else {
    // A step without a skip length has no short form, so only these two types are possible for it.
    type = random_.Chance(12) ? kFrameNoLabel : kFrameSignalling;
  }
  // A view into step.Payload, so `step` must live until the frame is built. The short form just
  // starts later in the same octets.
  std::span<const uint8_t> payload = step.Payload;
  if (type == kFrameShortForm) payload = payload.subspan(step.ShortFormSkip);
  return {BuildFrame({type, step.Direction, static_cast<int32_t>(clock_ms_), step.SystemType,
                      step.Channel},
                     payload),
          std::move(step.Name)};
}

void TTrafficGenerator::Release(const TProcedure& procedure) {
  // A negative index means the procedure holds nothing of that kind. Link tests and management
  // exchanges reserve nothing, so they set neither index.
  if (procedure.Linkset >= 0) {
    for (auto cic : procedure.Cics) linksets_[procedure.Linkset].BusyCics.erase(cic);
  }
  if (procedure.Span >= 0) {
    spans_[procedure.Span].BusyChannels.erase(procedure.BChannel);
    spans_[procedure.Span].BusyCallReferences.erase(procedure.CallReference);
  }
}

// ---------------------------------------------------------------------------------------------
// SS7

void TTrafficGenerator::StartSS7Procedure() {
  const std::array<uint32_t, 4> kinds = {78, 10, 6, 6};  // call, supervision, link test, management
  // A call or supervision exchange that gets no circuits leaves the switch and becomes a link
  // test, which needs none. An SS7 start therefore always adds a procedure, as Next() requires
  // when the list is empty.
  switch (random_.Weighted(kinds)) {
    case 0:
      if (PlanIsupCall()) return;
      break;
    case 1:
      if (PlanSupervision()) return;
      break;
    case 2:
      PlanLinkTest();
      return;
    default:
      PlanManagement();
      return;
  }
  PlanLinkTest();  // every circuit busy
}

TTrafficGenerator::TStep TTrafficGenerator::IsupStep(const TLinkset& linkset, const TSide& side,
                                                     uint16_t cic, std::vector<uint8_t> isup,
                                                     std::string name) const {
  const uint8_t sls = cic & 0x0F;  // the SLS of an ISUP message is the low part of its CIC
  TStep step;
  step.SystemType = kSystemSS7;
  step.Direction = side.Direction;
  // Choosing the link from the SLS keeps all messages of one circuit on one link. CIC 37 has SLS
  // 5; with two links and base 2 that is channel 2 + 5 % 2 = 3.
  step.Channel = static_cast<uint16_t>(linkset.ChannelBase + sls % linkset.Links);
  step.Payload = Concat({{ss7::Sio(linkset.NetworkIndicator, ss7::kServiceIsup)},
                         ss7::RoutingLabel(side.Dpc, side.Opc, sls),
                         isup});
  // One octet of SIO and four of routing label, so the short form starts at the CIC.
  step.ShortFormSkip = 5;
  step.Name = std::move(name);
  return step;
}

TTrafficGenerator::TStep TTrafficGenerator::MtpStep(const TLinkset& linkset, const TSide& side,
                                                    uint8_t service, uint8_t slc,
                                                    const std::vector<uint8_t>& body) const {
  TStep step;
  step.SystemType = kSystemSS7;
  step.Direction = side.Direction;
  // Here the code names the link itself, so no modulo is taken and callers must keep slc below the
  // number of links. ShortFormSkip is not set, because these messages have no CIC to start from.
  step.Channel = static_cast<uint16_t>(linkset.ChannelBase + slc);
  step.Payload = Concat({{ss7::Sio(linkset.NetworkIndicator, service)},
                         ss7::RoutingLabel(side.Dpc, side.Opc, slc),
                         body});
  step.Name = kOtherName;
  return step;
}

// Reserves `count` adjacent circuits and appends them to `cics` in rising order, or returns false
// and changes nothing. It gives up after eight random tries, so false can also come back while
// some circuits are still free.
bool TTrafficGenerator::TakeCircuits(TLinkset& linkset, uint8_t count,
                                     std::vector<uint16_t>& cics) {
  // Circuits of an E1 system: timeslots 1-15 and 17-31 of each span; a group stays in one half.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint16_t span = static_cast<uint16_t>(random_.Below(linkset.Spans));
    const uint16_t half = random_.Chance(50) ? 1 : 17;
    // Keeps the group inside 1-15 or 17-31 and so clear of timeslots 0 and 16. For 12 circuits in
    // the upper half of span 1, the first is 32 + 17 + (0 to 3), that is 49 to 52, and the last at
    // most 63. `count` must be 1 to 15.
    const uint16_t first = static_cast<uint16_t>(span * 32 + half + random_.Below(15u - count + 1));
    bool free = true;
    for (uint16_t cic = first; cic < first + count; ++cic)
      free = free && !linkset.BusyCics.contains(cic);
    if (!free) continue;
    // Marked only after the whole group was found free, so a failed try leaves nothing to undo.
    for (uint16_t cic = first; cic < first + count; ++cic) {
      linkset.BusyCics.insert(cic);
      cics.push_back(cic);
    }
    return true;
  }
  return false;
}

// Plans one call from the initial address to the release complete. On false nothing was reserved
// or queued. On success the circuit is busy from now on, even though the first frame may be taken
// much later.
bool TTrafficGenerator::PlanIsupCall() {
  const int index = static_cast<int>(random_.Below(static_cast<uint32_t>(linksets_.size())));
  TLinkset& linkset = linksets_[index];
  TProcedure call;
  call.Linkset = index;
  if (!TakeCircuits(linkset, 1, call.Cics)) return false;
  const uint16_t cic = call.Cics[0];
  const bool from_a = random_.Chance(50);
  const TSide fwd{from_a ? linkset.PcA : linkset.PcB, from_a ? linkset.PcB : linkset.PcA,
                  uint8_t(from_a ? 0 : 1)};
  // The reverse side swaps the point codes and flips the direction: if forward is 1201 to 2314 in
  // direction 0, backward is 2314 to 1201 in direction 1.
  const TSide bwd{fwd.Dpc, fwd.Opc, uint8_t(1 - fwd.Direction)};
  // Steps go out in the order of these calls, and each carries the call's one CIC, so the order of
  // the lines below is the message order on the link.
  auto add = [&](const TSide& side, uint8_t type, std::vector<uint8_t> fixed,
                 std::vector<std::vector<uint8_t>> variable,
                 std::optional<std::vector<ss7::TIsupParam>> optional) {
    call.Steps.push_back(IsupStep(linkset, side, cic,
                                  ss7::IsupMessage(cic, type, fixed, variable, optional),
                                  IsupMessageName(type)));
  };
  using Opt = std::vector<ss7::TIsupParam>;

  // Called number: national, international or subscriber number.
  const std::array<uint32_t, 3> natures = {60, 15, 25};
  const std::size_t nature_index = random_.Weighted(natures);
  const uint8_t nature = nature_index == 0 ? 3 : nature_index == 1 ? 4 : 1;
  const std::string called = nature == 3   ? NationalNumber()
                             : nature == 4 ? InternationalNumber()
                                           : SubscriberNumber();
  const bool international = linkset.NetworkIndicator == ss7::kNetworkInternational;
  // Subscriber numbers have 6 or 7 digits, so they are always sent whole; only national and
  // international numbers can be split.
  const bool overlap = called.size() >= 8 && random_.Chance(20);
  const std::size_t first_digits =
      overlap ? random_.Range(4, static_cast<uint32_t>(called.size()) - 3) : called.size();
  std::string iam_digits = called.substr(0, first_digits);
  // The end-of-number digit is held back in the split case, because more digits follow; the last
  // subsequent address may carry it instead.
  if (!overlap && random_.Chance(50)) iam_digits += 'F';

  // Initial address.
  const uint8_t nci =
      static_cast<uint8_t>(random_.Chance(10) ? 0x01 : 0x00) | (random_.Chance(30) ? 0x10 : 0x00);
  const uint8_t fci1 = static_cast<uint8_t>((international ? 0x01 : 0x00) | 0x20 |
                                            (random_.Chance(50) ? 0x40 : 0x00));
  const uint8_t fci2 = random_.Chance(70) ? 0x01 : 0x00;
  // The repeated entry is a weight: three of six places give 0x0A half of the calls.
  const std::array<uint8_t, 6> categories = {0x0A, 0x0A, 0x0A, 0x0B, 0x0F, 0x0D};
  const uint8_t category = random_.Pick<uint8_t>(categories);
  const std::array<uint32_t, 3> media = {80, 12, 8};
  // One draw decides both the transmission medium here and the user service information below, so
  // the two cannot contradict each other within a message.
  const std::size_t medium = random_.Weighted(media);
  const uint8_t tmr = medium == 0 ? 0x00 : medium == 1 ? 0x03 : 0x02;
  Opt iam_optional;
  if (random_.Chance(85)) {
    const bool calling_international = random_.Chance(15);
    iam_optional.push_back(
        {ss7::kParamCallingPartyNumber,
         ss7::CallingPartyNumber(
             calling_international ? 4 : 3, random_.Chance(10) ? 1 : 0, random_.Chance(70) ? 3 : 1,
             calling_international ? InternationalNumber() : NationalNumber())});
  }
  if (random_.Chance(30)) iam_optional.push_back({ss7::kParamOptForwardCallInd, {0x00}});
  if (random_.Chance(50)) {
    iam_optional.push_back(
        {ss7::kParamUserServiceInfo,
         medium == 2 ? std::vector<uint8_t>{0x88, 0x90}
                     : std::vector<uint8_t>{uint8_t(medium == 1 ? 0x90 : 0x80), 0x90, 0xA3}});
  }
  if (random_.Chance(40))
    iam_optional.push_back({ss7::kParamPropDelayCounter, {0x00, uint8_t(random_.Range(5, 200))}});
  if (random_.Chance(50))
    iam_optional.push_back({ss7::kParamHopCounter, {uint8_t(random_.Range(10, 31))}});
  add(fwd, ss7::kIAM, {nci, fci1, fci2, category, tmr},
      {ss7::CalledPartyNumber(nature, false, iam_digits)}, iam_optional);

  // Subsequent address with the remaining digits, in one or two messages.
  if (overlap) {
    std::size_t pos = first_digits;
    while (pos < called.size()) {
      const std::size_t left = called.size() - pos;
      // Takes everything left or, with more than two digits left, sometimes 1 to left - 1 of them.
      // Each pass thus takes at least one digit and the loop ends. With 5 left, a part of 2 leaves
      // 3, which may go together or be split again.
      const std::size_t count =
          left > 2 && random_.Chance(40) ? random_.Range(1, static_cast<uint32_t>(left) - 1) : left;
      std::string digits = called.substr(pos, count);
      pos += count;
      if (pos == called.size() && random_.Chance(50)) digits += 'F';
      add(fwd, ss7::kSAM, {}, {ss7::SubsequentNumber(digits)}, Opt{});
    }
  }

  // Shared by the address complete, call progress and answer messages, so a call reports the same
  // indicators throughout.
  const std::vector<uint8_t> bci_free = {
      0x16, 0x14};  // charge, subscriber free, ordinary; ISUP, ISDN access
  // Each outcome below ends with this pair, so the circuit is given back only once the release
  // complete has been taken. The complete message passes an empty list, not nullopt, and so
  // carries an optional pointer of 0.
  auto release = [&](const TSide& by, const TSide& other, uint8_t location, uint8_t cause) {
    add(by, ss7::kREL, {}, {ss7::CauseIndicators(location, cause)}, Opt{});
    add(other, ss7::kRLC, {}, {}, Opt{});
  };
  const std::array<uint32_t, 4> outcomes = {62, 12, 12, 14};  // answered, busy, no answer, failure
  switch (random_.Weighted(outcomes)) {
    case 0: {
      Opt acm_optional;
      if (random_.Chance(30)) acm_optional.push_back({ss7::kParamOptBackwardCallInd, {0x01}});
      add(bwd, ss7::kACM, bci_free, {}, acm_optional);
      if (random_.Chance(40)) {
        Opt cpg_optional;
        if (random_.Chance(50)) cpg_optional.push_back({ss7::kParamBackwardCallInd, bci_free});
        if (random_.Chance(40)) cpg_optional.push_back({ss7::kParamOptBackwardCallInd, {0x01}});
        add(bwd, ss7::kCPG, {uint8_t(random_.Range(1, 3))}, {}, cpg_optional);
      }
      Opt anm_optional;
      if (random_.Chance(30)) anm_optional.push_back({ss7::kParamBackwardCallInd, bci_free});
      add(bwd, ss7::kANM, {}, {}, anm_optional);
      // Suspend and resume come from the same side with the same initiator, and always as a pair,
      // so no call is released while suspended.
      if (random_.Chance(8)) {
        const uint8_t initiator = random_.Chance(70) ? 0x00 : 0x01;  // ISDN subscriber or network
        add(bwd, ss7::kSUS, {initiator}, {}, Opt{});
        add(bwd, ss7::kRES, {initiator}, {}, Opt{});
      }
      const bool caller_clears = random_.Chance(55);
      const std::array<uint8_t, 2> locations = {0, 2};
      release(caller_clears ? fwd : bwd, caller_clears ? bwd : fwd,
              random_.Pick<uint8_t>(locations), 16);
      break;
    }
    case 1: {
      const std::array<uint8_t, 3> locations = {0, 2, 4};
      // A busy call is released straight away, with no address complete before it.
      release(bwd, fwd, random_.Pick<uint8_t>(locations), 17);
      break;
    }
    case 2:
      add(bwd, ss7::kACM, bci_free, {}, Opt{});
      if (random_.Chance(50)) add(bwd, ss7::kCPG, {0x01}, {}, Opt{});
      // The caller gives up with cause 16, or the far side ends the unanswered call with cause 19.
      if (random_.Chance(60)) {
        release(fwd, bwd, 2, 16);
      } else {
        release(bwd, fwd, random_.Chance(50) ? 2 : 4, 19);
      }
      break;
    default: {
      const std::array<uint8_t, 11> causes = {1, 3, 21, 27, 28, 34, 38, 41, 42, 102, 111};
      const std::array<uint8_t, 3> locations = {2, 3, 4};
      release(bwd, fwd, random_.Pick<uint8_t>(locations), random_.Pick<uint8_t>(causes));
      break;
    }
  }
  // Queued only when complete, so Emit() never sees a half-planned call. The lambdas above refer
  // to `call` and must not be used after the move.
  ss7_.push_back(std::move(call));
  return true;
}

bool TTrafficGenerator::PlanSupervision() {
  const int index = static_cast<int>(random_.Below(static_cast<uint32_t>(linksets_.size())));
  TLinkset& linkset = linksets_[index];
  TProcedure procedure;
  procedure.Linkset = index;
  const std::array<uint32_t, 4> kinds = {30, 25, 20, 25};  // BLO/UBL, GRS, CGB/CGU, RSC
  const std::size_t kind = random_.Weighted(kinds);
  // Group procedures cover 2 to 12 circuits, within the 15 that TakeCircuits() can place in one
  // half and the 32 status bits; the other kinds need one.
  const uint8_t count = kind == 1 || kind == 2 ? static_cast<uint8_t>(random_.Range(2, 12)) : 1;
  if (!TakeCircuits(linkset, count, procedure.Cics)) return false;
  const uint16_t cic = procedure.Cics[0];
  // The message names the lowest circuit as its CIC and the range counts those after it: circuits
  // 5 to 9 give CIC 5 and range 4.
  const uint8_t range = static_cast<uint8_t>(count - 1);
  const bool from_a = random_.Chance(50);
  const TSide x{from_a ? linkset.PcA : linkset.PcB, from_a ? linkset.PcB : linkset.PcA,
                uint8_t(from_a ? 0 : 1)};
  const TSide y{x.Dpc, x.Opc, uint8_t(1 - x.Direction)};
  auto add = [&](const TSide& side, uint8_t type, std::vector<uint8_t> fixed,
                 std::vector<std::vector<uint8_t>> variable,
                 std::optional<std::vector<ss7::TIsupParam>> optional) {
    procedure.Steps.push_back(IsupStep(linkset, side, cic,
                                       ss7::IsupMessage(cic, type, fixed, variable, optional),
                                       IsupMessageName(type)));
  };
  // These message types have no optional part, so they get no pointer octet at all, unlike an
  // empty list, which gives pointer 0.
  const auto none = std::nullopt;
  switch (kind) {
    case 0:
      add(x, ss7::kBLO, {}, {}, none);
      add(y, ss7::kBLA, {}, {}, none);
      add(x, ss7::kUBL, {}, {}, none);  // the circuit returns to service before calls use it again
      add(y, ss7::kUBA, {}, {}, none);
      break;
    case 1: {
      const uint32_t blocked =
          random_.Chance(20) ? static_cast<uint32_t>(random_.Next()) & ((1u << count) - 1) : 0;
      add(x, ss7::kGRS, {}, {ss7::RangeAndStatus(range, std::nullopt)}, none);
      add(y, ss7::kGRA, {}, {ss7::RangeAndStatus(range, blocked)}, none);
      break;
    }
    case 2: {
      const uint8_t type_indicator =
          random_.Chance(70) ? 0x00 : 0x01;  // maintenance or hardware failure
      uint32_t status = static_cast<uint32_t>(random_.Next()) & ((1u << count) - 1);
      // The random bits may all be 0; the first circuit is then set, so that the exchange names at
      // least one.
      if (status == 0) status = 1;
      add(x, ss7::kCGB, {type_indicator}, {ss7::RangeAndStatus(range, status)}, none);
      add(y, ss7::kCGBA, {type_indicator}, {ss7::RangeAndStatus(range, status)}, none);
      // Unblocks exactly the circuits blocked above, with the same type and status, so none stays
      // blocked when the group is given back.
      add(x, ss7::kCGU, {type_indicator}, {ss7::RangeAndStatus(range, status)}, none);
      add(y, ss7::kCGUA, {type_indicator}, {ss7::RangeAndStatus(range, status)}, none);
      break;
    }
    default:
      add(x, ss7::kRSC, {}, {}, none);
      // A release complete does have an optional part, hence the empty list here where the other
      // messages pass `none`.
      add(y, ss7::kRLC, {}, {}, std::vector<ss7::TIsupParam>{});
      break;
  }
  ss7_.push_back(std::move(procedure));
  return true;
}

// Plans a test message and its reply. It needs no circuit and cannot fail, which is why it serves
// as the fallback for the other SS7 kinds.
void TTrafficGenerator::PlanLinkTest() {
  const TLinkset& linkset = linksets_[random_.Below(static_cast<uint32_t>(linksets_.size()))];
  const bool from_a = random_.Chance(50);
  const TSide x{from_a ? linkset.PcA : linkset.PcB, from_a ? linkset.PcB : linkset.PcA,
                uint8_t(from_a ? 0 : 1)};
  const TSide y{x.Dpc, x.Opc, uint8_t(1 - x.Direction)};
  const uint8_t slc = static_cast<uint8_t>(random_.Below(linkset.Links));
  // 1 to 15 octets, the most that the four-bit length in LinkTest() can state.
  std::vector<uint8_t> pattern(random_.Range(1, 15));
  for (auto& octet : pattern) octet = static_cast<uint8_t>(random_.Below(256));
  TProcedure procedure;
  procedure.Steps.push_back(
      MtpStep(linkset, x, ss7::kServiceTest, slc, ss7::LinkTest(ss7::kSLTM, pattern)));
  // The reply comes from the other side on the same link and repeats the pattern, which is how the
  // two are matched.
  procedure.Steps.push_back(
      MtpStep(linkset, y, ss7::kServiceTest, slc, ss7::LinkTest(ss7::kSLTA, pattern)));
  ss7_.push_back(std::move(procedure));
}

// Plans one exchange of two messages. They are only sent: running calls do not react to them and
// keep their links.
void TTrafficGenerator::PlanManagement() {
  const TLinkset& linkset = linksets_[random_.Below(static_cast<uint32_t>(linksets_.size()))];
  const bool from_a = random_.Chance(50);
  const TSide x{from_a ? linkset.PcA : linkset.PcB, from_a ? linkset.PcB : linkset.PcA,
                uint8_t(from_a ? 0 : 1)};
  const TSide y{x.Dpc, x.Opc, uint8_t(1 - x.Direction)};
  const uint8_t slc = static_cast<uint8_t>(random_.Below(linkset.Links));
  TProcedure procedure;
  if (random_.Chance(60)) {
    // A destination becomes inaccessible through the sender, later accessible again.
    const std::array<uint16_t, 5> destinations = {4711, 5020, 6200, 9001, 12005};
    const uint16_t destination = random_.Pick<uint16_t>(destinations);
    procedure.Steps.push_back(
        MtpStep(linkset, x, ss7::kServiceSnm, slc, ss7::TransferMessage(ss7::kTFP, destination)));
    // Sent by the same side for the same destination, so each prohibition is lifted within its own
    // procedure.
    procedure.Steps.push_back(
        MtpStep(linkset, x, ss7::kServiceSnm, slc, ss7::TransferMessage(ss7::kTFA, destination)));
  } else {
    // Changeover order and acknowledgement with the last accepted sequence numbers.
    procedure.Steps.push_back(
        MtpStep(linkset, x, ss7::kServiceSnm, slc,
                ss7::ChangeoverMessage(ss7::kCOO, uint8_t(random_.Below(128)))));
    // The answer comes from the other side with its own sequence number, drawn separately; both
    // stay in 0 to 127, the seven bits of the field.
    procedure.Steps.push_back(
        MtpStep(linkset, y, ss7::kServiceSnm, slc,
                ss7::ChangeoverMessage(ss7::kCOA, uint8_t(random_.Below(128)))));
  }
  ss7_.push_back(std::move(procedure));
}

// ---------------------------------------------------------------------------------------------
// ISDN

void TTrafficGenerator::StartISDNProcedure() {
  // With every channel of the chosen span busy, the running calls advance instead.
  if (!PlanQ931Call() && isdn_.empty()) PlanQ931Call();
}

// Plans one call on a random span. It returns false, with nothing reserved, when all 30 channels
// of that span are busy, although the other span may have room. With no ISDN call running, every
// channel is free and it succeeds.
bool TTrafficGenerator::PlanQ931Call() {
  const int span_index = static_cast<int>(random_.Below(static_cast<uint32_t>(spans_.size())));
  TSpan& span = spans_[span_index];
  uint8_t channel = 0;
  for (int attempt = 0; attempt < 8 && channel == 0; ++attempt) {
    const uint8_t candidate = static_cast<uint8_t>(random_.Range(1, 31));
    if (candidate != 16 && !span.BusyChannels.contains(candidate)) channel = candidate;
  }
  // After eight random misses, a scan from 1 upwards finds a free channel if there is one.
  // Timeslot 16 is skipped in both loops because it carries the signalling itself.
  for (uint8_t candidate = 1; candidate <= 31 && channel == 0; ++candidate) {
    if (candidate != 16 && !span.BusyChannels.contains(candidate)) channel = candidate;
  }
  if (channel == 0) return false;
  uint16_t call_reference = 0;
  // Terminates quickly: a span has at most 30 calls, so at most 30 of the 32767 values are taken.
  do {
    call_reference = static_cast<uint16_t>(random_.Range(1, 32767));
  } while (span.BusyCallReferences.contains(call_reference));
  // Both are reserved only now, after the last point where planning can fail, and stay so until
  // the call's last message is taken.
  span.BusyChannels.insert(channel);
  span.BusyCallReferences.insert(call_reference);

  TProcedure call;
  call.Span = span_index;
  call.BChannel = channel;
  call.CallReference = call_reference;
  const bool user_originates = random_.Chance(55);
  const uint8_t orig_direction = user_originates ? 0 : 1;  // 0: user to network, 1: network to user
  // by_originator: the message comes from the side that chose the call reference (flag 0).
  auto add = [&](bool by_originator, uint8_t type, std::vector<q931::TElement> elements) {
    TStep step;
    step.SystemType = kSystemISDN;
    step.Direction = by_originator ? orig_direction : uint8_t(1 - orig_direction);
    step.Channel = span.Channel;
    // The flag is the inverse of by_originator: both sides use the same reference, and the flag
    // tells who chose it.
    step.Payload = q931::Message(call_reference, !by_originator, type, elements);
    // The short form leaves out the first octet, the protocol discriminator.
    step.ShortFormSkip = 1;
    step.Name = Q931MessageName(type);
    call.Steps.push_back(std::move(step));
  };
  auto from_network = [&](bool by_originator) {
    // True when the sender of the message is the network. If the user originates, the originator's
    // direction is 0, so messages of the other side have direction 1 and come from the network.
    return (by_originator ? orig_direction : 1 - orig_direction) == 1;
  };
  auto location_of = [&](bool by_originator) -> uint8_t {
    return from_network(by_originator) ? 2 : 0;
  };

  // Setup.
  std::vector<q931::TElement> setup;
  // Q.931 puts variable-length elements in rising order of their identifiers, and the steps below
  // follow that order; insert new elements at the matching place.
  if (random_.Chance(60)) setup.push_back(q931::SendingComplete());
  const std::array<uint32_t, 3> services = {70, 20, 10};
  switch (random_.Weighted(services)) {
    case 0:
      setup.push_back(q931::BearerCapability(0x00, 3));
      break;  // speech, A-law
    case 1:
      setup.push_back(q931::BearerCapability(0x10, 3));
      break;  // 3.1 kHz audio
    default:
      setup.push_back(q931::BearerCapability(0x08, 0));
      break;  // unrestricted digital
  }
  setup.push_back(q931::ChannelIdentification(channel, !user_originates || random_.Chance(30)));
  if (!user_originates && random_.Chance(30)) setup.push_back(q931::ProgressIndicator(2, 1));
  if (random_.Chance(85)) {
    const bool international = random_.Chance(15);
    setup.push_back(q931::CallingPartyNumber(
        international ? q931::kTonInternational : q931::kTonNational, random_.Chance(10) ? 1 : 0,
        user_originates ? 0 : 3, international ? InternationalNumber() : NationalNumber()));
  }
  const std::array<uint32_t, 3> called_forms = {55, 25, 20};
  switch (random_.Weighted(called_forms)) {
    case 0:
      setup.push_back(q931::CalledPartyNumber(q931::kTonNational, NationalNumber()));
      break;
    case 1:
      // With the type left unknown, the number itself must carry the prefix 0.
      setup.push_back(q931::CalledPartyNumber(q931::kTonUnknown, "0" + NationalNumber()));
      break;
    default:
      setup.push_back(q931::CalledPartyNumber(q931::kTonSubscriber, SubscriberNumber()));
      break;
  }
  if (random_.Chance(40)) setup.push_back(q931::HighLayerCompatibility());
  add(true, q931::kSetup, setup);
  // Every call gets this reply, whatever its outcome, and it names the channel already proposed in
  // the setup.
  add(false, q931::kCallProceeding, {q931::ChannelIdentification(channel, true)});

  // Clearing: DISCONNECT from one side, RELEASE from the other, RELEASE COMPLETE from the first.
  auto clear = [&](bool by_originator, uint8_t cause, bool with_progress) {
    std::vector<q931::TElement> disconnect = {q931::Cause(location_of(by_originator), cause)};
    if (with_progress) disconnect.push_back(q931::ProgressIndicator(location_of(by_originator), 8));
    add(by_originator, q931::kDisconnect, disconnect);
    add(!by_originator, q931::kRelease, {});
    add(by_originator, q931::kReleaseComplete, {});
  };
  auto alerting = [&] {
    std::vector<q931::TElement> elements;
    // Tones and progress notes are added only when the network sends the alerting, that is, when
    // the user placed the call.
    if (from_network(false) && random_.Chance(30))
      elements.push_back(q931::ProgressIndicator(2, 8));
    if (from_network(false) && random_.Chance(40))
      elements.push_back(q931::Signal(0x01));  // ring back tone on
    add(false, q931::kAlerting, elements);
  };

  const std::array<uint32_t, 4> outcomes = {65, 12, 10, 13};  // answered, busy, no answer, rejected
  switch (random_.Weighted(outcomes)) {
    case 0: {
      if (random_.Chance(15))
        add(false, q931::kProgress, {q931::ProgressIndicator(location_of(false), 8)});
      alerting();
      std::vector<q931::TElement> connect;
      if (from_network(false) && random_.Chance(60)) {
        connect.push_back(q931::DateTime(
            uint8_t(random_.Range(20, 29)), uint8_t(random_.Range(1, 12)),
            uint8_t(random_.Range(1, 28)), uint8_t(random_.Below(24)), uint8_t(random_.Below(60))));
      }
      add(false, q931::kConnect, connect);
      add(true, q931::kConnectAcknowledge, {});
      if (random_.Chance(5)) {
        const std::array<uint8_t, 3> causes = {30, 98, 101};
        const bool by_originator = random_.Chance(50);
        // Comes after the connect acknowledgement, so the reported state 10, active, fits this
        // point of the call.
        add(by_originator, q931::kStatus,
            {q931::Cause(location_of(by_originator), random_.Pick<uint8_t>(causes)),
             q931::CallState(10)});
      }
      clear(random_.Chance(50), 16, false);
      break;
    }
    case 1:
      // A busy call is cleared without alerting. The progress element is possible only when the
      // network is the side that disconnects.
      clear(false, 17, from_network(false) && random_.Chance(50));
      break;
    case 2:
      alerting();
      if (random_.Chance(60)) {
        clear(true, 16, false);
      } else {
        clear(false, 19, false);
      }
      break;
    default: {
      const std::array<uint8_t, 9> causes = {1, 3, 18, 21, 28, 34, 44, 58, 88};
      // A rejected call ends with this single message instead of the three-step clearing, so its
      // whole plan is three messages.
      add(false, q931::kReleaseComplete,
          {q931::Cause(location_of(false), random_.Pick<uint8_t>(causes))});
      break;
    }
  }
  isdn_.push_back(std::move(call));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Numbers

std::string TTrafficGenerator::Digits(std::size_t count, bool leading_nonzero) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) {
    // With leading_nonzero the first digit is 2 to 9, so the part does not begin with a 0 that
    // could pass for a prefix. A count of 0 gives an empty string.
    digits += static_cast<char>(
        '0' + (i == 0 && leading_nonzero ? random_.Range(2, 9) : random_.Below(10)));
  }
  return digits;
}

std::string TTrafficGenerator::NationalNumber() {
  const std::string area = random_.Pick<const char*>(kAreaCodes);
  // The total includes the area code: "30" is followed by 7 or 8 digits, "4721" by 5 or 6. Area
  // codes must stay shorter than 9 digits, or the subtraction would wrap around.
  const std::size_t total = random_.Range(9, 10);
  return area + Digits(total - area.size(), true);
}

std::string TTrafficGenerator::InternationalNumber() {
  const std::string country = random_.Pick<const char*>(kCountryCodes);
  // The length varies with the country code: one to three digits plus 8 to 10 give 9 to 13.
  return country + Digits(random_.Range(8, 10), true);
}

std::string TTrafficGenerator::SubscriberNumber() {
  // Staying below 8 digits keeps these numbers out of the split dialling in PlanIsupCall().
  return Digits(random_.Range(6, 7), true);
}

}  // namespace tracer::sim

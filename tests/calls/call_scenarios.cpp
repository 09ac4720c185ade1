// The call scenario table (see call_scenarios.h).
#include "call_scenarios.h"

#include "call_test_support.h"

namespace tracer::calls::test {
namespace {

using enum CallMessage;

// An ISUP call from `opc`: its messages' Direction is 0 from the lower point code (as Isup()
// makes them), which CALLINGDIRECTION keeps for the calling side.
CallRow IsupRow(int64_t id, int32_t opc, int32_t dpc, int32_t cic) {
  // Columns left unset here keep the CallRow defaults until operator| fills those after the key.
  // The pair is stored as the first message of the call names it: IsupRow(2, kB, kA, 12) expects
  // the call seized by kB, the reverse of call 1 on the same circuit.
  CallRow row;
  row.callId = id;
  row.controllerId = kController;
  row.protocol = Protocol::Isup;
  // The expected indicator for steps that don't call Ni(); the one scenario with a second network
  // patches its row afterwards.
  row.networkIndicator = 2;
  row.opc = opc;
  row.dpc = dpc;
  row.cic = cic;
  // The same channel for each ISUP row, whatever its circuit. Placed moves only the CIC of ISUP
  // rows, so this value survives placement.
  row.channel = 4;
  // With opc 100 and dpc 200 the calling side sends with 0; with the two swapped it sends with 1.
  // The value therefore depends on who seized the circuit, not on who sent the latest message.
  row.callingDirection = opc < dpc ? 0 : 1;
  return row;
}

// A Q.931 call whose call reference was allocated by the side that sends with Direction
// `allocator`, on B-channel `b` when a message named one.
CallRow Q931Row(int64_t id, int32_t callReference, int32_t allocator,
                std::optional<int32_t> b = std::nullopt, int32_t channel = 1) {
  // The ISUP columns (network indicator, both point codes, CIC) stay unset, which ColumnTexts
  // renders as the NULL text.
  CallRow row;
  row.callId = id;
  row.controllerId = kController;
  row.protocol = Protocol::Q931;
  // `channel` follows `b` in the parameter list, so naming another D-channel means giving the
  // B-channel too: Q931Row(3, 20, 1, 3, 2) is B-channel 3 on D-channel 2. That row has the same
  // call reference and B-channel as call 1 on D-channel 1, yet is a separate call: the restart at
  // T(4) ends only call 1, and the one received on channel 2 at T(5) ends only call 3.
  row.channel = channel;
  row.callReference = callReference;
  // The allocator is the calling side even when no SETUP was seen. For reference 300 the first
  // message is a DISCONNECT with Direction 1 and flag 1; the flag says its sender did not allocate
  // the reference, so the allocator is 0 and the release counts as the called side's.
  row.callingDirection = allocator;
  row.bChannel = b;
  return row;
}

// A call whose calling side no message told (a REL whose IAM was not seen).
CallRow SideUnknown(CallRow row) {
  // Wraps only the row of circuit 40, where a REL comes first. On circuit 41 an ANM comes first,
  // and since the called side sends it, that row keeps its calling side.
  row.callingDirection.reset();
  return row;
}

// Fills the columns after the key: numbers, times, release, outcome, messages.
struct Then {
  // Rows fill these members by position, with {} for NULL, so the order of declaration is part of
  // the table's format. Swapping two members of one type, say alerted and answered, would still
  // compile but change what the rows expect.
  std::optional<std::string> calling, called;
  std::optional<double> seized, alerted, answered, released, ended;
  std::optional<int32_t> cause, location;
  std::optional<ReleasedBy> by;
  Outcome outcome = Outcome::Open;
  int32_t messages = 0;
};
// Takes the row by value and overwrites each column listed in Then, with NULL where Then has none.
// The key columns pass through, so SideUnknown can be applied before the `|`; a change to a column
// that Then holds would have to come after it.
CallRow operator|(CallRow row, const Then& t) {
  row.callingNumber = t.calling;
  // The digits collected by the last message: "12" from the IAM, then "34" and "5F" from two SAMs,
  // are expected as "12345", without the closing F.
  row.calledNumber = t.called;
  row.seized = t.seized;
  row.alerted = t.alerted;
  row.answered = t.answered;
  row.released = t.released;
  // ENDED doesn't need RELEASED: a circuit reset, a restart or a lost dual seizure sets it alone.
  // A Q.931 call refused by RELEASE COMPLETE gets both from that one message, T(1) in the busy
  // scenario.
  row.ended = t.ended;
  row.releaseCause = t.cause;
  row.releaseLocation = t.location;
  // Needs a known calling side to compare the releasing message with; the REL on circuit 40 has
  // none, so the column stays NULL there.
  row.releasedBy = t.by;
  // An answer outweighs how the call ends: cause 16 from the caller gives Cancelled before an ANM
  // and Answered after it, and a reset leaves an answered call Answered. Without an answer, causes
  // 17, 18 or 19, and 21 give Busy, NoAnswer and Rejected.
  row.outcome = t.outcome;
  // Must equal the number of steps that carry this row's CALL_ID, which Recorder::Check verifies.
  // A GRS step has CALL_ID 0, so it ends calls without raising their count.
  row.messages = t.messages;
  return row;
}

constexpr auto kCalling = ReleasedBy::Calling;
constexpr auto kCalled = ReleasedBy::Called;

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. CALL_IDs start at 1 and follow the order in which calls are created, as a correlator with
// no seed gives them, and the rows must be in that order because the Recorder compares them as a
// sequence.
const std::vector<Scenario>& Scenarios() {
  // Group messages are the hardest entries to read. Range(3) from circuit 20 covers 20 to 23:
  // calls 1, 2 and 3 end at T(6), while circuit 24 and circuit 21 of the other pair stay open. In
  // the CGB on circuit 30, bits 0 and 2 of 0b101 pick circuits 30 and 32, so call 2 on 31 goes on;
  // the later CGB for 31 passes false and ends nothing.
  static const std::vector<Scenario> scenarios = {
      {"IsupAnsweredReleasedForward",
       {{Isup(Iam, kA, kB, 1, 0).Digits("111", "2222"), 1},
        {Isup(Acm, kB, kA, 1, 1), 1},
        {Isup(Anm, kB, kA, 1, 2), 1},
        {Isup(Rel, kA, kB, 1, 3).Cause(16, 0), 1},
        {Isup(Rlc, kB, kA, 1, 4), 1}},
       {IsupRow(1, kA, kB, 1) |
        Then{"111", "2222", T(0), T(1), T(2), T(3), T(4), 16, 0, kCalling, Outcome::Answered, 5}}},
      {"IsupBusyReleasedBackward",
       {{Isup(Iam, kA, kB, 2, 0).Digits("111", "3333"), 1},
        {Isup(Rel, kB, kA, 2, 1).Cause(17, 1), 1},
        {Isup(Rlc, kA, kB, 2, 2), 1}},
       {IsupRow(1, kA, kB, 2) |
        Then{"111", "3333", T(0), {}, {}, T(1), T(2), 17, 1, kCalled, Outcome::Busy, 3}}},
      {"IsupNoAnswerByCause19And18",
       {{Isup(Iam, kA, kB, 3, 0), 1},
        {Isup(Iam, kA, kB, 4, 0.5), 2},
        {Isup(Acm, kB, kA, 3, 1), 1},
        {Isup(Rel, kB, kA, 3, 20).Cause(19, 1), 1},
        {Isup(Rlc, kA, kB, 3, 21), 1},
        {Isup(Rel, kB, kA, 4, 30).Cause(18, 1), 2},
        {Isup(Rlc, kA, kB, 4, 31), 2}},
       {IsupRow(1, kA, kB, 3) |
            Then{{}, {}, T(0), T(1), {}, T(20), T(21), 19, 1, kCalled, Outcome::NoAnswer, 4},
        IsupRow(2, kA, kB, 4) |
            Then{{}, {}, T(0.5), {}, {}, T(30), T(31), 18, 1, kCalled, Outcome::NoAnswer, 3}}},
      {"IsupRejectedAndFailed",
       {{Isup(Iam, kA, kB, 5, 0), 1},
        {Isup(Rel, kB, kA, 5, 1).Cause(21, 1), 1},
        {Isup(Rlc, kA, kB, 5, 2), 1},
        {Isup(Iam, kA, kB, 6, 3), 2},
        {Isup(Rel, kB, kA, 6, 4).Cause(34, 2), 2},
        {Isup(Rlc, kA, kB, 6, 5), 2}},
       {IsupRow(1, kA, kB, 5) |
            Then{{}, {}, T(0), {}, {}, T(1), T(2), 21, 1, kCalled, Outcome::Rejected, 3},
        IsupRow(2, kA, kB, 6) |
            Then{{}, {}, T(3), {}, {}, T(4), T(5), 34, 2, kCalled, Outcome::Failed, 3}}},
      {"IsupCancelledByTheCaller",
       {{Isup(Iam, kA, kB, 7, 0), 1},
        {Isup(Acm, kB, kA, 7, 1), 1},
        {Isup(Rel, kA, kB, 7, 5).Cause(16, 0), 1},
        {Isup(Rlc, kB, kA, 7, 6), 1}},
       {IsupRow(1, kA, kB, 7) |
        Then{{}, {}, T(0), T(1), {}, T(5), T(6), 16, 0, kCalling, Outcome::Cancelled, 4}}},
      {"IsupConWithoutAcm",
       {{Isup(Iam, kA, kB, 8, 0), 1},
        {Isup(Con, kB, kA, 8, 2), 1},
        {Isup(Rel, kB, kA, 8, 9).Cause(16, 1), 1},
        {Isup(Rlc, kA, kB, 8, 10), 1}},
       {IsupRow(1, kA, kB, 8) |
        Then{{}, {}, T(0), {}, T(2), T(9), T(10), 16, 1, kCalled, Outcome::Answered, 4}}},
      {"IsupOverlapDigitsAndAlertingCpgStillOpen",
       {{Isup(Iam, kA, kB, 9, 0).Digits("111", "12"), 1},
        {Isup(Sam, kA, kB, 9, 1).More("34"), 1},
        {Isup(Sam, kA, kB, 9, 2).More("5F"), 1},
        {Isup(Cpg, kB, kA, 9, 3).Event(2), 1},
        {Isup(Cpg, kB, kA, 9, 4).Event(1), 1},
        {Isup(IsupOther, kA, kB, 9, 5), 1}},
       {IsupRow(1, kA, kB, 9) |
        Then{"111", "12345", T(0), T(4), {}, {}, {}, {}, {}, {}, Outcome::Open, 6}}},
      {"IsupCircuitReusedAfterRlc",
       {{Isup(Iam, kA, kB, 10, 0), 1},
        {Isup(Rel, kA, kB, 10, 1).Cause(16, 0), 1},
        {Isup(Rlc, kB, kA, 10, 2), 1},
        {Isup(Iam, kA, kB, 10, 3).Digits("111", "999"), 2},
        {Isup(Anm, kB, kA, 10, 4), 2}},
       {IsupRow(1, kA, kB, 10) |
            Then{{}, {}, T(0), {}, {}, T(1), T(2), 16, 0, kCalling, Outcome::Cancelled, 3},
        IsupRow(2, kA, kB, 10) |
            Then{"111", "999", T(3), {}, T(4), {}, {}, {}, {}, {}, Outcome::Open, 2}}},
      {"IsupSameCicOnTwoPairsAndTwoNetworks",
       {{Isup(Iam, kA, kB, 11, 0), 1},
        {Isup(Iam, kC, kB, 11, 1), 2},
        {Isup(Iam, kA, kB, 11, 2).Ni(0), 3},
        {Isup(Anm, kB, kC, 11, 3), 2},
        {Isup(Acm, kB, kA, 11, 4), 1},
        {Isup(Rel, kB, kA, 11, 5).Ni(0).Cause(17, 1), 3},
        {Isup(Rlc, kA, kB, 11, 6).Ni(0), 3}},
       {IsupRow(1, kA, kB, 11) | Then{{}, {}, T(0), T(4), {}, {}, {}, {}, {}, {}, Outcome::Open, 2},
        IsupRow(2, kC, kB, 11) | Then{{}, {}, T(1), {}, T(3), {}, {}, {}, {}, {}, Outcome::Open, 2},
        [] {
          // A lambda called on the spot, because this row needs a change after operator|. Call 3
          // shares point codes and circuit with call 1 and differs only in its network: the REL
          // with Ni(0) at T(5) must end call 3 and leave call 1 open.
          CallRow row = IsupRow(3, kA, kB, 11) |
                        Then{{}, {}, T(2), {}, {}, T(5), T(6), 17, 1, kCalled, Outcome::Busy, 3};
          row.networkIndicator = 0;
          return row;
        }()}},
      // The higher point code controls the even circuits, the lower one the odd circuits.
      {"IsupDualSeizure",
       {{Isup(Iam, kA, kB, 12, 0), 1},
        {Isup(Iam, kB, kA, 12, 1), 2},
        {Isup(Acm, kA, kB, 12, 2), 2},
        {Isup(Iam, kA, kB, 13, 3), 3},
        {Isup(Iam, kB, kA, 13, 4), 4},
        {Isup(Acm, kB, kA, 13, 5), 3}},
       {IsupRow(1, kA, kB, 12) |
            Then{{}, {}, T(0), {}, {}, {}, T(1), {}, {}, {}, Outcome::Failed, 1},
        IsupRow(2, kB, kA, 12) | Then{{}, {}, T(1), T(2), {}, {}, {}, {}, {}, {}, Outcome::Open, 2},
        IsupRow(3, kA, kB, 13) | Then{{}, {}, T(3), T(5), {}, {}, {}, {}, {}, {}, Outcome::Open, 2},
        IsupRow(4, kB, kA, 13) |
            Then{{}, {}, T(4), {}, {}, {}, T(4), {}, {}, {}, Outcome::Failed, 1}}},
      {"IsupRscEndsTheCallOnItsCircuit",
       {{Isup(Iam, kA, kB, 14, 0), 1},
        {Isup(Acm, kB, kA, 14, 1), 1},
        {Isup(Rsc, kB, kA, 14, 2), 1},
        {Isup(Rlc, kA, kB, 14, 3), 0},
        {Isup(Rsc, kA, kB, 15, 4), 0},
        {Isup(Rlc, kB, kA, 15, 5), 0},
        {Isup(Iam, kA, kB, 16, 6), 2},
        {Isup(Anm, kB, kA, 16, 7), 2},
        {Isup(Rsc, kA, kB, 16, 8), 2},
        {Isup(Rlc, kB, kA, 16, 9), 0}},
       {IsupRow(1, kA, kB, 14) |
            Then{{}, {}, T(0), T(1), {}, {}, T(2), {}, {}, {}, Outcome::Reset, 3},
        IsupRow(2, kA, kB, 16) |
            Then{{}, {}, T(6), {}, T(7), {}, T(8), {}, {}, {}, Outcome::Answered, 3}}},
      {"IsupGrsEndsTheCallsInItsRange",
       {{Isup(Iam, kA, kB, 20, 0), 1},
        {Isup(Iam, kA, kB, 21, 1), 2},
        {Isup(Iam, kA, kB, 23, 2), 3},
        {Isup(Anm, kB, kA, 23, 3), 3},
        {Isup(Iam, kA, kB, 24, 4), 4},
        {Isup(Iam, kC, kB, 21, 5), 5},
        {Isup(Grs, kA, kB, 20, 6).Range(3), 0},
        {Isup(IsupSupervision, kB, kA, 20, 7), 0}},
       {IsupRow(1, kA, kB, 20) |
            Then{{}, {}, T(0), {}, {}, {}, T(6), {}, {}, {}, Outcome::Reset, 1},
        IsupRow(2, kA, kB, 21) |
            Then{{}, {}, T(1), {}, {}, {}, T(6), {}, {}, {}, Outcome::Reset, 1},
        IsupRow(3, kA, kB, 23) |
            Then{{}, {}, T(2), {}, T(3), {}, T(6), {}, {}, {}, Outcome::Answered, 2},
        IsupRow(4, kA, kB, 24) | Then{{}, {}, T(4), {}, {}, {}, {}, {}, {}, {}, Outcome::Open, 1},
        IsupRow(5, kC, kB, 21) | Then{{}, {}, T(5), {}, {}, {}, {}, {}, {}, {}, Outcome::Open, 1}}},
      {"IsupHardwareCgbEndsOnlyTheBlockedCircuits",
       {{Isup(Iam, kA, kB, 30, 0), 1},
        {Isup(Iam, kA, kB, 31, 1), 2},
        {Isup(Iam, kA, kB, 32, 2), 3},
        {Isup(Cgb, kB, kA, 30, 3).Range(2, 0b101, true), 0},
        {Isup(Cgb, kB, kA, 31, 4).Range(0, 0b1, false), 0}},
       {IsupRow(1, kA, kB, 30) |
            Then{{}, {}, T(0), {}, {}, {}, T(3), {}, {}, {}, Outcome::Reset, 1},
        IsupRow(2, kA, kB, 31) | Then{{}, {}, T(1), {}, {}, {}, {}, {}, {}, {}, Outcome::Open, 1},
        IsupRow(3, kA, kB, 32) |
            Then{{}, {}, T(2), {}, {}, {}, T(3), {}, {}, {}, Outcome::Reset, 1}}},
      {"IsupReleaseWithNoIamSeen",
       {{Isup(Rel, kA, kB, 40, 0).Cause(16, 0), 1},
        {Isup(Rlc, kB, kA, 40, 1), 1},
        {Isup(Anm, kB, kA, 41, 2), 2},
        {Isup(Rel, kA, kB, 41, 3).Cause(16, 0), 2},
        {Isup(Rlc, kB, kA, 41, 4), 2},
        {Isup(Rlc, kB, kA, 42, 5), 0}},
       {SideUnknown(IsupRow(1, kA, kB, 40)) |
            Then{{}, {}, {}, {}, {}, T(0), T(1), 16, 0, {}, Outcome::Failed, 2},
        IsupRow(2, kA, kB, 41) |
            Then{{}, {}, {}, {}, T(2), T(3), T(4), 16, 0, kCalling, Outcome::Answered, 3}}},
      {"IsupFramesWithoutLabelJoinTheCallOnTheirCircuit",
       {{Isup(Iam, kA, kB, 50, 0), 1},
        {Isup(Acm, kB, kA, 50, 1).NoLabel(), 1},
        {Isup(Anm, kB, kA, 50, 2).NoLabel(), 1},
        {Isup(Rel, kA, kB, 50, 3).NoLabel().Cause(16, 0), 1},
        {Isup(Rlc, kB, kA, 50, 4).NoLabel(), 1},
        {Isup(Iam, kB, kA, 51, 5).NoLabel(), 2},
        {Isup(Acm, kA, kB, 51, 6), 2}},
       {IsupRow(1, kA, kB, 50) |
            Then{{}, {}, T(0), T(1), T(2), T(3), T(4), 16, 0, kCalling, Outcome::Answered, 5},
        IsupRow(2, kB, kA, 51) |
            Then{{}, {}, T(5), T(6), {}, {}, {}, {}, {}, {}, Outcome::Open, 2}}},

      {"Q931UserCallAnsweredNetworkClears",
       {{Q931(Setup, 5, 0, 0, 0).Digits("3001", "4001").B(3), 1},
        {Q931(Q931Other, 5, 1, 1, 1), 1},
        {Q931(Alerting, 5, 1, 1, 2), 1},
        {Q931(Connect, 5, 1, 1, 3), 1},
        {Q931(Disconnect, 5, 1, 1, 10).Cause(16, 2), 1},
        {Q931(Release, 5, 0, 0, 11), 1},
        {Q931(ReleaseComplete, 5, 1, 1, 12), 1}},
       {Q931Row(1, 5, 0, 3) | Then{"3001", "4001", T(0), T(2), T(3), T(10), T(12), 16, 2, kCalled,
                                   Outcome::Answered, 7}}},
      {"Q931NetworkCallBusyByReleaseComplete",
       {{Q931(Setup, 9, 1, 0, 0).Digits("5001", "6001"), 1},
        {Q931(ReleaseComplete, 9, 0, 1, 1).Cause(17, 0), 1}},
       {Q931Row(1, 9, 1) |
        Then{"5001", "6001", T(0), {}, {}, T(1), T(1), 17, 0, kCalled, Outcome::Busy, 2}}},
      {"Q931SameCallReferenceFromBothSides",
       {{Q931(Setup, 77, 0, 0, 0).Digits("1", "2"), 1},
        {Q931(Setup, 77, 1, 0, 1).Digits("3", "4"), 2},
        {Q931(Alerting, 77, 1, 1, 2), 1},
        {Q931(Connect, 77, 0, 1, 3), 2},
        {Q931(Disconnect, 77, 0, 0, 4).Cause(16, 0), 1},
        {Q931(Release, 77, 1, 1, 5), 1},
        {Q931(ReleaseComplete, 77, 0, 0, 6), 1}},
       {Q931Row(1, 77, 0) |
            Then{"1", "2", T(0), T(2), {}, T(4), T(6), 16, 0, kCalling, Outcome::Cancelled, 5},
        Q931Row(2, 77, 1) | Then{"3", "4", T(1), {}, T(3), {}, {}, {}, {}, {}, Outcome::Open, 2}}},
      {"Q931OverlapInformationNoAnswer",
       {{Q931(Setup, 11, 0, 0, 0).Digits("7001", "12"), 1},
        {Q931(Information, 11, 0, 0, 1).More("34"), 1},
        {Q931(Information, 11, 0, 0, 2).More("5"), 1},
        {Q931(Alerting, 11, 1, 1, 3), 1},
        {Q931(Disconnect, 11, 1, 1, 40).Cause(19, 2), 1},
        {Q931(Release, 11, 0, 0, 41), 1},
        {Q931(ReleaseComplete, 11, 1, 1, 42), 1}},
       {Q931Row(1, 11, 0) |
        Then{"7001", "12345", T(0), T(3), {}, T(40), T(42), 19, 2, kCalled, Outcome::NoAnswer, 7}}},
      {"Q931RestartOfAChannelAndOfInterfaces",
       {{Q931(Setup, 20, 1, 0, 0).B(3), 1},
        {Q931(Setup, 21, 1, 0, 1).B(4), 2},
        {Q931(Setup, 20, 1, 0, 2).Chan(2).B(3), 3},
        {Q931(Connect, 21, 0, 1, 3), 2},
        {Q931(Restart, 0, 1, 0, 4).Class(kRestartIndicatedChannels).B(3), 0},
        {Q931(Restart, 0, 1, 0, 5).Chan(2).Class(kRestartAllInterfaces), 0},
        {Q931(Restart, 0, 0, 0, 6).Class(kRestartSingleInterface), 0}},
       {Q931Row(1, 20, 1, 3) | Then{{}, {}, T(0), {}, {}, {}, T(4), {}, {}, {}, Outcome::Reset, 1},
        Q931Row(2, 21, 1, 4) |
            Then{{}, {}, T(1), {}, T(3), {}, T(6), {}, {}, {}, Outcome::Answered, 2},
        Q931Row(3, 20, 1, 3, 2) |
            Then{{}, {}, T(2), {}, {}, {}, T(5), {}, {}, {}, Outcome::Reset, 1}}},
      {"Q931ReleaseWithNoSetupSeen",
       {{Q931(Disconnect, 300, 1, 1, 0).Cause(16, 2), 1},
        {Q931(Release, 300, 0, 0, 1), 1},
        {Q931(ReleaseComplete, 300, 1, 1, 2), 1},
        {Q931(ReleaseComplete, 301, 1, 1, 3), 0},
        {Q931(Q931Other, 0, 1, 0, 4), 0}},
       {Q931Row(1, 300, 0) |
        Then{{}, {}, {}, {}, {}, T(0), T(2), 16, 2, kCalled, Outcome::Failed, 3}}},
  };
  return scenarios;
}

// Works on a copy, since the table is shared. Messages and rows must move by the same amounts, or
// the expected rows no longer match. With index 2 and idBase 5, circuit 12 becomes 140, D-channel
// 1 becomes 9 and call 1 becomes 6; 140 is still even, so the same side wins the dual seizure.
Scenario Placed(const Scenario& scenario, int index, int64_t idBase, int32_t controllerId) {
  Scenario placed = scenario;
  // Index 63 is the last that fits a 12-bit CIC: 63 * 64 + 63 = 4095.
  const int32_t cics = index * kScenarioCics;
  const int32_t channels = index * kScenarioChannels;
  for (Step& step : placed.steps) {
    step.event.controllerId = controllerId;
    // Only the field that keeps the protocol's calls apart is moved. ISUP steps of all placed
    // scenarios stay on one channel and differ by circuit.
    if (ProtocolOf(step.event.message) == Protocol::Isup) {
      // The range of a group message is relative to its CIC and needs no shift: at index 1, the
      // GRS on 20 with range 3 covers 84 to 87.
      step.event.cic += cics;
    } else {
      step.event.channel += channels;
    }
    // 0 has to stay 0; with idBase added, a message of no call would be expected to join the last
    // call of an earlier scenario.
    if (step.callId != 0) step.callId += idBase;
  }
  for (CallRow& row : placed.rows) {
    row.callId += idBase;
    row.controllerId = controllerId;
    // In rows, unlike events, `cic` and `channel` are optional. The dereference relies on IsupRow
    // always setting the first and Q931Row the second; a row built without them must not reach
    // this point.
    if (row.protocol == Protocol::Isup) {
      *row.cic += cics;
    } else {
      *row.channel += channels;
    }
  }
  // Times are not shifted, so scenarios placed side by side overlap in time.
  return placed;
}

// Returns 23 texts: the 20 columns of the CSV plus CONTROLLER_ID, CALLINGDIRECTION and BCHANNEL.
// Texts are raw, without CSV quoting.
std::vector<std::string> ColumnTexts(const CallRow& row,
                                     const std::function<std::string(double)>& time,
                                     const std::string& null) {
  // Tests whether a value is present, not whether it is zero: release location 0 gives "0", not
  // the NULL text.
  auto number = [&](const auto& value) { return value ? std::to_string(*value) : null; };
  auto text = [&](const std::optional<std::string>& value) { return value ? *value : null; };
  // `time` is called only for times that are set, so a formatter needs no case for NULL.
  auto when = [&](const std::optional<double>& value) { return value ? time(*value) : null; };
  // Position alone identifies a column, so a new one must go in at its place in the call table.
  // CALL_ID, CONTROLLER_ID, PROTOCOL, OUTCOME and MESSAGES are never NULL and skip the helpers.
  return {std::to_string(row.callId),
          std::to_string(row.controllerId),
          std::string(ProtocolName(row.protocol)),
          number(row.networkIndicator),
          number(row.opc),
          number(row.dpc),
          number(row.cic),
          number(row.channel),
          number(row.callReference),
          text(row.callingNumber),
          text(row.calledNumber),
          when(row.seized),
          when(row.alerted),
          when(row.answered),
          when(row.released),
          when(row.ended),
          number(row.releaseCause),
          number(row.releaseLocation),
          row.releasedBy ? std::string(ReleasedByName(*row.releasedBy)) : null,
          std::string(OutcomeName(row.outcome)),
          std::to_string(row.messages),
          number(row.callingDirection),
          number(row.bChannel)};
}

}  // namespace tracer::calls::test

#include "calls/call_correlator.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace tracer::calls {

namespace {

// Q.850 cause values that name an outcome of their own.
constexpr int32_t kCauseUserBusy = 17;
constexpr int32_t kCauseNoUserResponding = 18;
constexpr int32_t kCauseNoAnswer = 19;
constexpr int32_t kCauseCallRejected = 21;

// The outcome of an unanswered call at its first release message.
Outcome ReleaseOutcome(bool answered, std::optional<bool> byCallingSide,
                       std::optional<int32_t> cause) {
  if (answered) return Outcome::Answered;
  if (byCallingSide == true) return Outcome::Cancelled;
  switch (cause.value_or(-1)) {
    case kCauseUserBusy:
      return Outcome::Busy;
    case kCauseNoUserResponding:
    case kCauseNoAnswer:
      return Outcome::NoAnswer;
    case kCauseCallRejected:
      return Outcome::Rejected;
    default:
      return Outcome::Failed;
  }
}

// Digits of a number without the end-of-pulsing signal (ST, written "F"), appended to what the
// call has; the table keeps at most kMaxNumberLength characters.
void AppendDigits(std::string& number, std::string_view digits) {
  while (!digits.empty() && (digits.back() == 'F' || digits.back() == 'f')) digits.remove_suffix(1);
  const size_t room = kMaxNumberLength - std::min(number.size(), kMaxNumberLength);
  number.append(digits.substr(0, room));
}

double LatestTime(const CallRow& row) {
  double latest = -std::numeric_limits<double>::infinity();
  for (const auto& time : {row.seized, row.alerted, row.answered, row.released, row.ended})
    if (time) latest = std::max(latest, *time);
  return latest;
}

bool SamePair(const OpenCall& row, const CallEvent& event) {
  return (row.opc == event.opc && row.dpc == event.dpc) ||
         (row.opc == event.dpc && row.dpc == event.opc);
}

}  // namespace

size_t CallCorrelator::KeyHash::operator()(const Key& key) const {
  uint64_t h = static_cast<uint32_t>(key.controllerId);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.channel);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.number);
  return std::hash<uint64_t>{}(h * 0x9E3779B97F4A7C15ull);
}

CallCorrelator::Key CallCorrelator::KeyOf(const OpenCall& row) {
  if (row.protocol == Protocol::Isup) return {row.controllerId, -1, row.cic ? *row.cic : 0};
  return {row.controllerId, row.channel, row.callReference ? *row.callReference : 0};
}

CallCorrelator::CallCorrelator(CorrelatorSettings settings, int64_t lastCallId)
    : settings_(settings), idleDays_(settings.callIdleHours / 24.0), lastCallId_(lastCallId) {
  settings_.maxOpenCalls = std::max<size_t>(settings_.maxOpenCalls, 1);
}

size_t CallCorrelator::OpenCalls(Protocol protocol) const {
  return protocol == Protocol::Isup ? openIsup_ : openCount_ - openIsup_;
}

void CallCorrelator::Clear() {
  blocks_.clear();
  slotCount_ = 0;
  freeSlots_.clear();
  heads_.clear();
  lruHead_ = lruTail_ = kNone;
  openCount_ = openIsup_ = 0;
}

void CallCorrelator::LoadOpenCalls(std::span<const CallRow> rows) {
  std::vector<std::pair<double, const CallRow*>> open;
  open.reserve(rows.size());
  double latestKnown = -std::numeric_limits<double>::infinity();
  for (const CallRow& row : rows) {
    if (row.ended) continue;
    const double latest = LatestTime(row);
    latestKnown = std::max(latestKnown, latest);
    open.emplace_back(latest, &row);
    lastCallId_ = std::max(lastCallId_, row.callId);
  }
  // A row without any time (a call known only by messages without one) counts as recent.
  for (auto& [latest, row] : open)
    if (latest == -std::numeric_limits<double>::infinity()) latest = latestKnown;
  std::stable_sort(open.begin(), open.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  const size_t room = settings_.maxOpenCalls - std::min(openCount_, settings_.maxOpenCalls);
  if (open.size() > room) {
    counters_.evictedByLimit += open.size() - room;
    open.resize(room);
  }
  // Oldest first, so that the most recent ends at the front of the activity list.
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    const uint32_t index = NewSlot();
    Slot& slot = At(index);
    slot.row = OpenCall::FromRow(*it->second);
    slot.lastActivity = it->first;
    // ISUP: OPC is the calling side once the IAM, a backward message, a SAM or the releasing
    // side was seen; only a call known by a REL alone leaves it open. Q.931: the side is fixed
    // by the call's next message (the table does not keep it).
    const CallRow& row = *it->second;
    slot.callingKnown =
        row.protocol == Protocol::Isup && row.opc &&
        (row.seized || row.alerted || row.answered || row.calledNumber || row.releasedBy);
    if (row.callingDirection && (*row.callingDirection == 0 || *row.callingDirection == 1)) {
      slot.callingDirection = static_cast<uint8_t>(*row.callingDirection);
      slot.callingKnown = true;
    }
    if (row.bChannel) slot.bChannel = *row.bChannel;
    slot.backwardSeen = row.alerted || row.answered;
    slot.releaseSeen = row.released.has_value();
    LinkKey(index);
    LruPushFront(index);
  }
}

const CorrelationResult& CallCorrelator::Feed(const CallEvent& event, bool stored) {
  counted_ = stored ? 1 : 0;
  result_.callId.reset();
  result_.changes.clear();
  Expire(event.receiveTime);
  if (ProtocolOf(event.message) == Protocol::Isup) {
    FeedIsup(event);
  } else {
    FeedQ931(event);
  }
  return result_;
}

// ---------------------------------------------------------------------------------------------
// Memory: slots, key chains, activity order

uint32_t CallCorrelator::NewSlot() {
  uint32_t index;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
    At(index) = Slot{};
  } else {
    // Slots come in blocks that never move: growing costs no copy of the open calls.
    index = slotCount_++;
    if (index / kBlockSlots == blocks_.size())
      blocks_.push_back(std::make_unique<Slot[]>(kBlockSlots));
  }
  At(index).inUse = true;
  return index;
}

void CallCorrelator::LinkKey(uint32_t index) {
  Slot& slot = At(index);
  auto [it, inserted] = heads_.try_emplace(KeyOf(slot.row), index);
  if (!inserted) {
    slot.nextInKey = it->second;
    it->second = index;
  }
  ++openCount_;
  if (slot.row.protocol == Protocol::Isup) ++openIsup_;
}

void CallCorrelator::UnlinkKey(uint32_t index) {
  Slot& slot = At(index);
  auto it = heads_.find(KeyOf(slot.row));
  if (it != heads_.end()) {
    if (it->second == index) {
      if (slot.nextInKey == kNone) {
        heads_.erase(it);
      } else {
        it->second = slot.nextInKey;
      }
    } else {
      for (uint32_t i = it->second; i != kNone; i = At(i).nextInKey) {
        if (At(i).nextInKey == index) {
          At(i).nextInKey = slot.nextInKey;
          break;
        }
      }
    }
  }
  slot.nextInKey = kNone;
  --openCount_;
  if (slot.row.protocol == Protocol::Isup) --openIsup_;
}

void CallCorrelator::LruUnlink(uint32_t index) {
  Slot& slot = At(index);
  if (slot.lruPrev != kNone) {
    At(slot.lruPrev).lruNext = slot.lruNext;
  } else {
    lruHead_ = slot.lruNext;
  }
  if (slot.lruNext != kNone) {
    At(slot.lruNext).lruPrev = slot.lruPrev;
  } else {
    lruTail_ = slot.lruPrev;
  }
  slot.lruPrev = slot.lruNext = kNone;
}

void CallCorrelator::LruPushFront(uint32_t index) {
  Slot& slot = At(index);
  slot.lruPrev = kNone;
  slot.lruNext = lruHead_;
  if (lruHead_ != kNone) At(lruHead_).lruPrev = index;
  lruHead_ = index;
  if (lruTail_ == kNone) lruTail_ = index;
}

void CallCorrelator::Touch(uint32_t index, double now) {
  At(index).lastActivity = std::max(At(index).lastActivity, now);
  if (lruHead_ == index) return;
  LruUnlink(index);
  LruPushFront(index);
}

void CallCorrelator::Remove(uint32_t index) {
  UnlinkKey(index);
  LruUnlink(index);
  Slot& slot = At(index);
  slot.inUse = false;
  slot.row = OpenCall{};  // gives back the numbers' memory
  freeSlots_.push_back(index);
}

void CallCorrelator::Expire(double now) {
  const double oldest = now - idleDays_;
  while (lruTail_ != kNone && At(lruTail_).lastActivity < oldest) {
    Remove(lruTail_);
    ++counters_.expiredIdle;
  }
}

void CallCorrelator::EnforceLimit() {
  while (openCount_ > settings_.maxOpenCalls && lruTail_ != kNone) {
    Remove(lruTail_);
    ++counters_.evictedByLimit;
  }
}

void CallCorrelator::Emit(uint32_t index, bool created, Outcome before) {
  const Slot& slot = At(index);
  CallChange& change = result_.changes.emplace_back();
  change.row = slot.row.ToRow();
  if (slot.callingKnown && slot.callingDirection != kSideUnknown)
    change.row.callingDirection = slot.callingDirection;
  if (slot.bChannel >= 0) change.row.bChannel = slot.bChannel;
  change.created = created;
  change.ended = before == Outcome::Open && slot.row.outcome != Outcome::Open;
}

// ---------------------------------------------------------------------------------------------
// Starting and ending calls

uint32_t CallCorrelator::StartCall(const CallEvent& event) {
  const uint32_t index = NewSlot();
  Slot& slot = At(index);
  OpenCall& row = slot.row;
  row.callId = ++lastCallId_;
  row.controllerId = event.controllerId;
  row.protocol = ProtocolOf(event.message);
  row.channel = event.channel;
  if (row.protocol == Protocol::Isup) {
    row.networkIndicator = event.networkIndicator;
    row.opc = event.opc;
    row.dpc = event.dpc;
    row.cic = event.cic;
    slot.callingDirection = event.direction;
  } else {
    row.callReference = event.callReference;
    slot.callingDirection =
        event.callReferenceFlag == 0 ? event.direction : static_cast<uint8_t>(1 - event.direction);
    if (event.bChannel) slot.bChannel = *event.bChannel;
  }
  slot.callingKnown = true;
  AppendDigits(row.callingNumber, event.callingDigits);
  AppendDigits(row.calledNumber, event.calledDigits);
  row.seized = event.receiveTime;
  row.messages = counted_;
  slot.lastActivity = event.receiveTime;
  LinkKey(index);
  LruPushFront(index);
  result_.callId = row.callId;
  return index;
}

uint32_t CallCorrelator::StartOrphan(const CallEvent& event) {
  const uint32_t index = NewSlot();
  Slot& slot = At(index);
  OpenCall& row = slot.row;
  row.callId = ++lastCallId_;
  row.controllerId = event.controllerId;
  row.protocol = ProtocolOf(event.message);
  row.channel = event.channel;
  if (row.protocol == Protocol::Isup) {
    row.networkIndicator = event.networkIndicator;
    row.cic = event.cic;
    // The message type tells the side where it can: answers come from the called side, SAM from
    // the calling side. Otherwise (REL) the sender stands as OPC, the side stays unknown.
    const bool backward = event.message == CallMessage::Acm || event.message == CallMessage::Cpg ||
                          event.message == CallMessage::Anm || event.message == CallMessage::Con;
    row.opc = backward ? event.dpc : event.opc;
    row.dpc = backward ? event.opc : event.dpc;
    if (backward || event.message == CallMessage::Sam) {
      slot.callingKnown = true;
      slot.callingDirection =
          backward ? static_cast<uint8_t>(1 - event.direction) : event.direction;
    }
  } else {
    row.callReference = event.callReference;
    slot.callingKnown = true;
    slot.callingDirection =
        event.callReferenceFlag == 0 ? event.direction : static_cast<uint8_t>(1 - event.direction);
  }
  slot.lastActivity = event.receiveTime;
  LinkKey(index);
  LruPushFront(index);
  return index;
}

std::optional<bool> CallCorrelator::FromCallingSide(const Slot& slot,
                                                    const CallEvent& event) const {
  if (slot.row.protocol == Protocol::Q931) return event.callReferenceFlag == 0;
  if (!slot.callingKnown) return std::nullopt;
  if (event.opc && slot.row.opc) return *event.opc == *slot.row.opc;
  if (slot.callingDirection == kSideUnknown) return std::nullopt;
  return event.direction == slot.callingDirection;
}

void CallCorrelator::ApplyRelease(uint32_t index, const CallEvent& event) {
  Slot& slot = At(index);
  if (slot.releaseSeen || slot.ended) return;
  slot.releaseSeen = true;
  OpenCall& row = slot.row;
  row.released = event.receiveTime;
  row.releaseCause = event.causeValue;
  row.releaseLocation = event.causeLocation;
  const std::optional<bool> byCalling = FromCallingSide(slot, event);
  if (byCalling) row.releasedBy = *byCalling ? ReleasedBy::Calling : ReleasedBy::Called;
  if (row.outcome == Outcome::Open)
    row.outcome = ReleaseOutcome(static_cast<bool>(row.answered), byCalling, event.causeValue);
}

void CallCorrelator::EndByReset(uint32_t index, double when) {
  Slot& slot = At(index);
  if (slot.ended) return;
  slot.ended = true;
  slot.row.ended = when;
  if (slot.row.outcome == Outcome::Open)
    slot.row.outcome = slot.row.answered ? Outcome::Answered : Outcome::Reset;
}

void CallCorrelator::EndDualSeizureLoser(uint32_t index, double when) {
  // The exchange that backs off sends no release for its attempt: the call ends at the other
  // side's IAM, unanswered and without a release message.
  Slot& slot = At(index);
  slot.ended = true;
  slot.row.ended = when;
  slot.row.outcome = Outcome::Failed;
}

// ---------------------------------------------------------------------------------------------
// ISUP

uint32_t CallCorrelator::FindIsupCall(const CallEvent& event, int32_t cic) {
  auto it = heads_.find(Key{event.controllerId, -1, cic});
  if (it == heads_.end()) return kNone;
  if (event.opc && event.dpc) {
    uint32_t unlabelled = kNone;
    for (uint32_t i = it->second; i != kNone; i = At(i).nextInKey) {
      const OpenCall& row = At(i).row;
      if (!row.opc || !row.dpc) {
        if (unlabelled == kNone && row.channel == event.channel) unlabelled = i;
        continue;
      }
      if (row.networkIndicator == event.networkIndicator && SamePair(row, event)) return i;
    }
    if (unlabelled == kNone) return kNone;
    // A call that began with a frame without a label, on this Channel, takes this message's
    // label.
    Slot& slot = At(unlabelled);
    const bool fromCalling = slot.callingKnown && slot.callingDirection == event.direction;
    slot.row.networkIndicator = event.networkIndicator;
    slot.row.opc = fromCalling ? event.opc : event.dpc;
    slot.row.dpc = fromCalling ? event.dpc : event.opc;
    return unlabelled;
  }
  // No label: the call on this circuit and Channel (the most recently active one if several).
  uint32_t best = kNone;
  for (uint32_t i = it->second; i != kNone; i = At(i).nextInKey) {
    if (At(i).row.channel != event.channel) continue;
    if (best == kNone || At(i).lastActivity > At(best).lastActivity) best = i;
  }
  return best;
}

void CallCorrelator::Iam(const CallEvent& event) {
  uint32_t existing = FindIsupCall(event, event.cic);
  // An IAM without a label may belong to any pair that uses this CIC on this Channel: it takes
  // the place only of a call that has no label either.
  if (existing != kNone && !event.opc && At(existing).row.opc) existing = kNone;
  if (existing != kNone) {
    Slot& slot = At(existing);
    const bool otherSide = FromCallingSide(slot, event) == false;
    if (otherSide && slot.row.seized && !slot.backwardSeen && !slot.releaseSeen && !slot.ended) {
      // Dual seizure: the exchange with the higher point code controls the even circuits, the
      // other one the odd circuits; the controlling exchange's call goes on.
      bool newWins = true;  // without point codes the later attempt is taken to go on
      if (event.opc && event.dpc) {
        const int32_t controlling = event.cic % 2 == 0 ? std::max(*event.opc, *event.dpc)
                                                       : std::min(*event.opc, *event.dpc);
        newWins = *event.opc == controlling;
      }
      if (!newWins) {
        const uint32_t loser = StartCall(event);
        EndDualSeizureLoser(loser, event.receiveTime);
        Emit(loser, true, Outcome::Open);
        Remove(loser);
        Touch(existing, event.receiveTime);
        return;
      }
      EndDualSeizureLoser(existing, event.receiveTime);
      Emit(existing, false, Outcome::Open);
    }
    // Otherwise the earlier call's end was not seen: it leaves memory as it is.
    Remove(existing);
  }
  const uint32_t index = StartCall(event);
  Emit(index, true, Outcome::Open);
  EnforceLimit();
}

uint32_t CallCorrelator::ResetIsupCircuit(const CallEvent& event, int32_t cic, bool countMessage) {
  const uint32_t index = FindIsupCall(event, cic);
  if (index == kNone) return kNone;
  Slot& slot = At(index);
  const Outcome before = slot.row.outcome;
  const bool changed = !slot.ended;
  EndByReset(index, event.receiveTime);
  if (countMessage) {
    slot.row.messages += counted_;
    result_.callId = slot.row.callId;
    Touch(index, event.receiveTime);
  }
  if (changed || countMessage) Emit(index, false, before);
  return index;
}

void CallCorrelator::FeedIsup(const CallEvent& event) {
  switch (event.message) {
    case CallMessage::IsupSupervision:
      return;
    case CallMessage::Iam:
      Iam(event);
      return;
    case CallMessage::Rsc: {
      // The circuit's call ends here. The RLC that answers the reset is circuit supervision,
      // like the GRA that answers a GRS.
      const uint32_t index = ResetIsupCircuit(event, event.cic, true);
      if (index != kNone) Remove(index);
      return;
    }
    case CallMessage::Grs:
      // Every call in the range ends; the GRA answers for the group, so nothing more comes.
      for (int i = 0; i <= event.range; ++i) {
        const uint32_t index = ResetIsupCircuit(event, event.cic + i, false);
        if (index != kNone) Remove(index);
      }
      return;
    case CallMessage::Cgb:
      if (!event.hardwareBlocking) return;
      for (int i = 0; i <= event.range; ++i) {
        if (!event.StatusBit(i)) continue;
        const uint32_t index = ResetIsupCircuit(event, event.cic + i, false);
        if (index != kNone) Remove(index);
      }
      return;
    default:
      break;
  }

  uint32_t index = FindIsupCall(event, event.cic);
  bool created = false;
  if (index == kNone) {
    switch (event.message) {
      case CallMessage::Sam:
      case CallMessage::Acm:
      case CallMessage::Cpg:
      case CallMessage::Anm:
      case CallMessage::Con:
      case CallMessage::Rel:
        index = StartOrphan(event);
        created = true;
        break;
      default:
        return;  // an RLC or other message that tells of no call
    }
  }
  Slot& slot = At(index);
  OpenCall& row = slot.row;
  const Outcome before = created ? Outcome::Open : row.outcome;
  row.messages += counted_;
  result_.callId = row.callId;
  Touch(index, event.receiveTime);
  const std::optional<bool> fromCalling = FromCallingSide(slot, event);
  bool closed = false;
  switch (event.message) {
    case CallMessage::Sam:
      if (fromCalling != false) AppendDigits(row.calledNumber, event.subsequentDigits);
      break;
    case CallMessage::Acm:
      slot.backwardSeen = true;
      if (!row.alerted) row.alerted = event.receiveTime;
      break;
    case CallMessage::Cpg:
      if (fromCalling != true) slot.backwardSeen = true;
      if (event.eventIndicator == 1 && !row.alerted) row.alerted = event.receiveTime;
      break;
    case CallMessage::Anm:
    case CallMessage::Con:
      slot.backwardSeen = true;
      if (!row.answered) row.answered = event.receiveTime;
      break;
    case CallMessage::Rel:
      ApplyRelease(index, event);
      break;
    case CallMessage::Rlc:
      closed = true;
      row.ended = event.receiveTime;
      if (row.outcome == Outcome::Open)
        row.outcome = row.answered ? Outcome::Answered : Outcome::Failed;
      break;
    default:
      break;
  }
  Emit(index, created, before);
  if (closed) {
    Remove(index);
  } else if (created) {
    EnforceLimit();
  }
}

// ---------------------------------------------------------------------------------------------
// Q.931

uint32_t CallCorrelator::FindQ931Call(const CallEvent& event, bool adoptUnknownSide) {
  auto it = heads_.find(Key{event.controllerId, event.channel, event.callReference});
  if (it == heads_.end()) return kNone;
  const uint8_t allocator =
      event.callReferenceFlag == 0 ? event.direction : static_cast<uint8_t>(1 - event.direction);
  uint32_t sideUnknown = kNone;
  for (uint32_t i = it->second; i != kNone; i = At(i).nextInKey) {
    if (!At(i).callingKnown) {
      if (sideUnknown == kNone) sideUnknown = i;
    } else if (At(i).callingDirection == allocator) {
      return i;
    }
  }
  if (!adoptUnknownSide) return kNone;
  if (sideUnknown != kNone) {
    // A call read back from the table learns its side from its next message.
    At(sideUnknown).callingKnown = true;
    At(sideUnknown).callingDirection = allocator;
  }
  return sideUnknown;
}

void CallCorrelator::Restart(const CallEvent& event) {
  if (!event.restartClass) return;
  const bool wholeInterface = *event.restartClass == kRestartSingleInterface ||
                              *event.restartClass == kRestartAllInterfaces;
  if (!wholeInterface && !(*event.restartClass == kRestartIndicatedChannels && event.bChannel))
    return;
  // Rare enough to look at every open call.
  for (uint32_t index = 0; index < slotCount_; ++index) {
    Slot& slot = At(index);
    if (!slot.inUse || slot.row.protocol != Protocol::Q931 ||
        slot.row.controllerId != event.controllerId || slot.row.channel != event.channel)
      continue;
    if (!wholeInterface && slot.bChannel != *event.bChannel) continue;
    const Outcome before = slot.row.outcome;
    EndByReset(index, event.receiveTime);
    Emit(index, false, before);
    Remove(index);
  }
}

void CallCorrelator::FeedQ931(const CallEvent& event) {
  if (event.message == CallMessage::Restart) {
    Restart(event);
    return;
  }
  if (event.callReference == 0) return;  // global call reference: no call
  if (event.message == CallMessage::Setup) {
    // A call read back without its side stays for the other side's messages.
    const uint32_t existing = FindQ931Call(event, false);
    if (existing != kNone) Remove(existing);  // its end was not seen; it stays as it is
    Emit(StartCall(event), true, Outcome::Open);
    EnforceLimit();
    return;
  }

  uint32_t index = FindQ931Call(event, true);
  bool created = false;
  if (index == kNone) {
    switch (event.message) {
      case CallMessage::Alerting:
      case CallMessage::Connect:
      case CallMessage::Disconnect:
      case CallMessage::Release:
        index = StartOrphan(event);
        created = true;
        break;
      default:
        return;
    }
  }
  Slot& slot = At(index);
  OpenCall& row = slot.row;
  const Outcome before = created ? Outcome::Open : row.outcome;
  row.messages += counted_;
  result_.callId = row.callId;
  Touch(index, event.receiveTime);
  if (event.bChannel) slot.bChannel = *event.bChannel;
  bool closed = false;
  switch (event.message) {
    case CallMessage::Alerting:
      if (!row.alerted) row.alerted = event.receiveTime;
      break;
    case CallMessage::Connect:
      if (!row.answered) row.answered = event.receiveTime;
      break;
    case CallMessage::Disconnect:
    case CallMessage::Release:
      ApplyRelease(index, event);
      break;
    case CallMessage::ReleaseComplete:
      ApplyRelease(index, event);
      if (!slot.ended) row.ended = event.receiveTime;
      closed = true;
      break;
    case CallMessage::Information:
      if (event.callReferenceFlag == 0) AppendDigits(row.calledNumber, event.subsequentDigits);
      break;
    default:
      break;
  }
  Emit(index, created, before);
  if (closed) {
    Remove(index);
  } else if (created) {
    EnforceLimit();
  }
}

}  // namespace tracer::calls

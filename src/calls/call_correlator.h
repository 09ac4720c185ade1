// The call correlator: joins each ISUP and Q.931 message to its call and keeps the call rows.
//
// Keys. ISUP: controller, network indicator, the unordered pair {OPC, DPC} and CIC; the sender
// of the IAM is the calling side. Q.931: controller, Channel (the D-channel), call reference
// value and the side that allocated the value (the frame's Direction of the messages whose
// flag is 0), which keeps apart two calls using one value from both ends.
//
// Each fed message gives the CALL_ID of the message (or none) and the call rows that it created
// or changed, so the caller stores both in one transaction. Open calls live in memory, at most
// MaxOpenCalls of them; a call without a message for CallIdleHours leaves memory (its row keeps
// OUTCOME OPEN). Open calls read back from the table continue where they stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "calls/call_event.h"
#include "calls/call_row.h"
#include "calls/open_call.h"

namespace tracer::calls {

struct CorrelatorSettings {
  size_t maxOpenCalls = 1'000'000;
  double callIdleHours = 24;
};

// One call row that a message created or changed.
struct CallChange {
  CallRow row;
  bool created = false;  // insert; otherwise update the row with this CALL_ID
  bool ended = false;    // the call's outcome was decided by this message (count it once)
};

struct CorrelationResult {
  std::optional<int64_t> callId;  // the message's CALL_ID; empty: the message is of no call
  std::vector<CallChange> changes;
};

struct CorrelatorCounters {
  uint64_t evictedByLimit = 0;  // open calls pushed out of memory by MaxOpenCalls
  uint64_t expiredIdle = 0;     // open calls that left memory after CallIdleHours
};

class CallCorrelator {
 public:
  // lastCallId: the largest CALL_ID already used (the table's maximum); new calls count on
  // from there.
  explicit CallCorrelator(CorrelatorSettings settings = {}, int64_t lastCallId = 0);

  // Takes back open calls read from the table (OUTCOME OPEN, or released but not ended).
  // Calls beyond MaxOpenCalls are skipped, the least recently active first.
  void LoadOpenCalls(std::span<const CallRow> rows);

  // Correlates one message. The result stays valid until the next call. A message that is not
  // stored (its table is not active) moves its call all the same but does not count in
  // MESSAGES.
  const CorrelationResult& Feed(const CallEvent& event, bool stored = true);

  // Drops every open call from memory (the rows stay as they are).
  void Clear();

  size_t OpenCalls() const { return openCount_; }
  size_t OpenCalls(Protocol protocol) const;
  int64_t LastCallId() const { return lastCallId_; }
  const CorrelatorCounters& Counters() const { return counters_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Which side a call's messages come from is known by point code (ISUP with a label) or, for
  // Q.931 and ISUP frames without a label, by the frame's Direction of the calling side.
  static constexpr uint8_t kSideUnknown = 2;

  struct Slot {
    OpenCall row;
    double lastActivity = 0;
    uint32_t lruPrev = kNone;                 // towards the most recently active
    uint32_t lruNext = kNone;                 // towards the least recently active
    uint32_t nextInKey = kNone;               // next open call under the same lookup key
    int32_t bChannel = -1;                    // Q.931: the B-channel in use; -1 unknown
    uint8_t callingDirection = kSideUnknown;  // the frame's Direction of the calling side
    bool callingKnown = false;  // which side calls is known (IAM/SETUP seen or implied)
    bool backwardSeen = false;  // ISUP: a message from the called side came
    bool releaseSeen = false;   // a release message came
    bool ended = false;         // the call ended by a reset or dual seizure
    bool inUse = false;
  };

  // Lookup keys. ISUP calls hang under (controller, CIC), Q.931 calls under (controller,
  // Channel, call reference); the rest of the key is compared along the short chain.
  struct Key {
    int32_t controllerId = 0;
    int32_t channel = -1;  // Q.931 only
    int32_t number = 0;    // CIC or call reference value
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  static Key KeyOf(const OpenCall& row);

  void Expire(double now);
  uint32_t NewSlot();
  uint32_t StartCall(const CallEvent& event);
  void Remove(uint32_t index);
  void Touch(uint32_t index, double now);
  void LruUnlink(uint32_t index);
  void LruPushFront(uint32_t index);
  void LinkKey(uint32_t index);
  void UnlinkKey(uint32_t index);
  void EnforceLimit();
  void Emit(uint32_t index, bool created, Outcome before);

  uint32_t FindIsupCall(const CallEvent& event, int32_t cic);
  // adoptUnknownSide: a call read back without its side may take this message's side.
  uint32_t FindQ931Call(const CallEvent& event, bool adoptUnknownSide);
  // Whether the message comes from the calling side; empty when that cannot be told.
  std::optional<bool> FromCallingSide(const Slot& slot, const CallEvent& event) const;

  void FeedIsup(const CallEvent& event);
  void FeedQ931(const CallEvent& event);
  void Iam(const CallEvent& event);
  // Ends the call on one circuit; returns its slot (kNone without a call).
  uint32_t ResetIsupCircuit(const CallEvent& event, int32_t cic, bool countMessage);
  void Restart(const CallEvent& event);
  void ApplyRelease(uint32_t index, const CallEvent& event);
  void EndByReset(uint32_t index, double when);
  void EndDualSeizureLoser(uint32_t index, double when);
  // A message of a call whose start was not seen: a row with SEIZED NULL.
  uint32_t StartOrphan(const CallEvent& event);

  CorrelatorSettings settings_;
  double idleDays_;
  int64_t lastCallId_;
  static constexpr uint32_t kBlockSlots = 4096;
  Slot& At(uint32_t index) { return blocks_[index / kBlockSlots][index % kBlockSlots]; }
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  uint32_t slotCount_ = 0;
  std::vector<uint32_t> freeSlots_;
  std::unordered_map<Key, uint32_t, KeyHash> heads_;  // key -> first slot of its chain
  uint32_t lruHead_ = kNone;
  uint32_t lruTail_ = kNone;
  size_t openCount_ = 0;
  size_t openIsup_ = 0;
  CorrelatorCounters counters_;
  CorrelationResult result_;
  int32_t counted_ = 1;  // what the message being fed adds to MESSAGES
};

}  // namespace tracer::calls

/*
 * Lanes fill one slot each until Gather wakes, then a single stored outcome releases every
 * AwaitDecision; one mutex guards both steps.
 */
#include "capture/batch_vote.h"

#include <utility>

namespace tracer {

void BatchVote::Say(size_t side, LanePart part) {
  {
    std::lock_guard guard(lock_);
    if (parts_.at(side)) return;
    parts_[side] = std::move(part);
    // Counts sides, not calls: with two sides, side 0 speaking twice leaves 1, and Gather keeps
    // waiting.
    ++said_;
  }
  // Gather and AwaitDecision share changed_, so notify_one could wake the wrong waiter.
  changed_.notify_all();
}

std::vector<LanePart> BatchVote::Gather() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return said_ == parts_.size(); });
  std::vector<LanePart> parts;
  for (const std::optional<LanePart>& part : parts_) parts.push_back(*part);
  return parts;
}

void BatchVote::Decide(BatchOutcome outcome) {
  {
    std::lock_guard guard(lock_);
    // Verdict's destructor decides Rollback even after a Commit; this return keeps the Commit.
    if (outcome_) return;
    outcome_ = outcome;
  }
  changed_.notify_all();
}

BatchOutcome BatchVote::AwaitDecision() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return outcome_.has_value(); });
  return *outcome_;
}

Ballot::~Ballot() {
  if (!said_)
    vote_->Say(
        side_,
        LanePart{.prepared = false, .stored = 0, .rejected = 0, .why = "the batch was dropped"});
}

void Ballot::Say(LanePart part) {
  said_ = true;
  vote_->Say(side_, std::move(part));
}

}  // namespace tracer

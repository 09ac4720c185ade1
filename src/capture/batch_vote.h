// BatchVote: where the connections that store one batch meet to commit it as one. Every side
// lane says how its part went (prepared, or failed); the coordinator, the store's own thread,
// waits for all of them, decides, and every side lane waits for that decision before it ends its
// part. Nobody waits forever: a side lane's task that is dropped unrun (its pipeline stopped on
// an earlier failure) says "failed" as its Ballot goes, and a coordinator's task that is dropped
// decides "roll back" as its Verdict goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tracer {

// How a side lane's part of the batch went.
struct LanePart {
  bool prepared = false;  // prepared (or nothing to prepare); false: failed, the batch cannot go
  uint64_t stored = 0;    // its rows, counted when the batch is committed
  uint64_t rejected = 0;
  std::string why;  // a failure's reason
};

enum class BatchOutcome {
  Commit,
  Rollback,
  Unknown,  // the coordinator's commit failed: whether it happened is not known here; the
            // prepared parts stay in limbo and the next start settles them by the journal mark
};

class BatchVote {
 public:
  explicit BatchVote(size_t sides) : parts_(sides) {}
  // A side lane's part; only the first word of a side counts.
  void Say(size_t side, LanePart part);
  // The coordinator: waits until every side lane has said how its part went.
  std::vector<LanePart> Gather();
  // The first decision counts.
  void Decide(BatchOutcome outcome);
  // A side lane: waits for the decision.
  BatchOutcome AwaitDecision();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::optional<LanePart>> parts_;
  size_t said_ = 0;
  std::optional<BatchOutcome> outcome_;
};

// A side lane's say in one vote: "failed" unless it said otherwise before it goes.
class Ballot {
 public:
  Ballot(std::shared_ptr<BatchVote> vote, size_t side) : vote_(std::move(vote)), side_(side) {}
  ~Ballot();
  Ballot(const Ballot&) = delete;
  Ballot& operator=(const Ballot&) = delete;
  void Say(LanePart part);
  BatchOutcome AwaitDecision() { return vote_->AwaitDecision(); }

 private:
  std::shared_ptr<BatchVote> vote_;
  size_t side_;
  bool said_ = false;
};

// The coordinator's decision in one vote: "roll back" unless it decided before it goes.
class Verdict {
 public:
  explicit Verdict(std::shared_ptr<BatchVote> vote) : vote_(std::move(vote)) {}
  ~Verdict() { vote_->Decide(BatchOutcome::Rollback); }
  Verdict(const Verdict&) = delete;
  Verdict& operator=(const Verdict&) = delete;
  std::vector<LanePart> Gather() { return vote_->Gather(); }
  void Decide(BatchOutcome outcome) { vote_->Decide(outcome); }

 private:
  std::shared_ptr<BatchVote> vote_;
};

}  // namespace tracer

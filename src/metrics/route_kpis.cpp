/*
 * Keeps per-route call figures in a bounded set of slots, each holding running totals and a ring
 * of sixty one-minute buckets. Recording a call first resolves its slot through the key index,
 * which may hand out a free place, replace a placed route or fall back to the protocol's
 * collecting slot, then updates totals and bucket together. Reading copies totals and in-window
 * buckets out first, then computes percentiles and order on that copy without touching the slots.
 * Minutes are supplied by the caller and must not go back, since buckets are reused by their
 * stamp.
 */
#include "metrics/route_kpis.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tracer::metrics {

namespace {

// Must equal the number of buckets in a slot's minutes, as it is both the window length and the
// ring's modulus.
constexpr int64_t kHourMinutes = 60;

// Adds only the figures since start; the hour's fields are filled while collecting and stay unused
// in stored totals.
void AddTotals(RouteSnapshot& into, const RouteSnapshot& from) {
  into.seizures += from.seizures;
  into.answered += from.answered;
  into.network_effective += from.network_effective;
  into.pdd_count += from.pdd_count;
  into.pdd_sum_ms += from.pdd_sum_ms;
  into.hold_count += from.hold_count;
  into.hold_sum_ms += from.hold_sum_ms;
}

}  // namespace

std::optional<int64_t> NearestRank(std::vector<int64_t>& values, unsigned percent) {
  // With these cases excluded the rank is at least 1, so rank - 1 below cannot wrap. For 10
  // values, 95 percent gives (950 + 99) / 100 = 10 and 50 percent gives 5.
  if (values.empty() || percent == 0 || percent > 100) return std::nullopt;
  // ceil(percent * n / 100) in integers: no rounding error decides the rank.
  const size_t rank = (percent * values.size() + 99) / 100;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The byte between the parts keeps a real route named like kOtherRoute apart from the collecting
// slot of the same protocol.
std::string RouteKpis::Key(std::string_view protocol, std::string_view route, bool other) {
  std::string key(protocol);
  key += other ? '\1' : '\0';
  key += route;
  return key;
}

// Collecting slots are created on first use and do not count in named_, so they take no place from
// max_routes_.
RouteKpis::Slot& RouteKpis::OtherSlot(const std::string& protocol) {
  const std::string key = Key(protocol, kOtherRoute, true);
  if (const auto found = index_.find(key); found != index_.end()) return slots_[found->second];
  index_.emplace(key, slots_.size());
  Slot& slot = slots_.emplace_back();
  slot.protocol = protocol;
  slot.route = kOtherRoute;
  slot.other = true;
  return slot;
}

RouteKpis::Slot& RouteKpis::SlotFor(const RouteCall& call, int64_t minute) {
  const std::string key = Key(call.protocol, call.route, false);
  if (const auto found = index_.find(key); found != index_.end()) return slots_[found->second];
  if (named_ < max_routes_) {
    ++named_;
    index_.emplace(key, slots_.size());
    Slot& slot = slots_.emplace_back();
    slot.protocol = call.protocol;
    slot.route = call.route;
    return slot;
  }
  // The route that has been quiet longest, if it has been quiet for an hour, gives its place up.
  size_t quiet = slots_.size();
  for (size_t i = 0; i < slots_.size(); ++i)
    if (!slots_[i].other &&
        (quiet == slots_.size() || slots_[i].last_minute < slots_[quiet].last_minute))
      quiet = i;
  if (quiet == slots_.size()) return OtherSlot(call.protocol);
  // A route last seen at minute 100 can be replaced from minute 160 on.
  if (slots_[quiet].last_minute <= minute - kHourMinutes) return Replace(quiet, call);
  // A route without a place is counted on its own over an hour; once it has ended at least
  // kPromotionCalls calls and more than twice as many as the least busy placed route in the last
  // hour, it takes that place.
  if (candidates_.size() >= std::max<size_t>(64, 4 * max_routes_) && !candidates_.count(key))
    std::erase_if(candidates_,
                  [&](const auto& c) { return c.second.since <= minute - kHourMinutes; });
  if (candidates_.size() >= std::max<size_t>(64, 4 * max_routes_) && !candidates_.count(key))
    return OtherSlot(call.protocol);
  Candidate& candidate = candidates_[key];
  // A new entry has zero calls and starts its window here; an older one starts over after an hour,
  // so calls from separate windows never add up.
  if (candidate.calls == 0 || candidate.since <= minute - kHourMinutes)
    candidate = Candidate{minute, 0};
  ++candidate.calls;
  // The scan below walks each slot's buckets, so it runs only on every tenth call of a candidate.
  if (candidate.calls < kPromotionCalls || candidate.calls % kPromotionCalls != 0)
    return OtherSlot(call.protocol);
  size_t least = slots_.size();
  uint64_t least_calls = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].other) continue;
    const uint64_t calls = HourTraffic(slots_[i], minute);
    if (least == slots_.size() || calls < least_calls) {
      least = i;
      least_calls = calls;
    }
  }
  // If the least busy route has 7 calls, a candidate fails at 10 (not above 14) and takes the
  // place at 20.
  if (candidate.calls <= 2 * least_calls) return OtherSlot(call.protocol);
  // Copied because erasing the entry invalidates the reference.
  const Candidate promoted = candidate;
  candidates_.erase(key);
  Slot& slot = Replace(least, call);
  // In that example 19 calls are carried and Record adds the twentieth, so the new route weighs 20
  // at once and is not displaced by a slightly busier one.
  slot.carried = promoted.calls - 1;  // this call counts in the new place
  slot.carried_until = promoted.since + kHourMinutes;
  return slot;
}

uint64_t RouteKpis::HourTraffic(const Slot& slot, int64_t minute) {
  uint64_t calls = minute < slot.carried_until ? slot.carried : 0;
  // The stamp is checked because a bucket keeps its old counts until its minute of the hour is
  // recorded again.
  for (const Minute& m : slot.minutes)
    if (m.minute > minute - kHourMinutes && m.minute <= minute) calls += m.seizures;
  return calls;
}

// The slot keeps its index and named_ is unchanged; only the totals move on, while the minute
// buckets are dropped with the old route.
RouteKpis::Slot& RouteKpis::Replace(size_t index, const RouteCall& call) {
  const std::string retired_protocol = slots_[index].protocol;
  AddTotals(OtherSlot(retired_protocol).totals, slots_[index].totals);  // may move slots_
  Slot& slot = slots_[index];
  index_.erase(Key(slot.protocol, slot.route, false));
  index_.emplace(Key(call.protocol, call.route, false), index);
  slot = Slot{};
  slot.protocol = call.protocol;
  slot.route = call.route;
  return slot;
}

void RouteKpis::Record(const RouteCall& call, int64_t minute) {
  Slot& slot = SlotFor(call, minute);
  slot.last_minute = std::max(slot.last_minute, minute);
  RouteSnapshot& t = slot.totals;
  ++t.seizures;
  t.answered += call.answered;
  t.network_effective += call.network_effective;
  if (call.pdd_ms) {
    ++t.pdd_count;
    t.pdd_sum_ms += *call.pdd_ms;
  }
  if (call.hold_ms) {
    ++t.hold_count;
    t.hold_sum_ms += *call.hold_ms;
  }
  // Minute 125 uses bucket 5, which may still hold minute 65; a differing stamp means the bucket
  // must be emptied first.
  Minute& m = slot.minutes[static_cast<size_t>(minute % kHourMinutes)];
  if (m.minute != minute) {
    m.pdd_ms.clear();
    // Moving the cleared vector back in keeps its allocated capacity for the new minute.
    m = Minute{.minute = minute, .pdd_ms = std::move(m.pdd_ms)};
  }
  ++m.seizures;
  m.answered += call.answered;
  m.network_effective += call.network_effective;
  if (call.pdd_ms) {
    // Reservoir sampling beyond the cap: every delay of the minute is kept with equal chance.
    ++m.pdd_seen;
    // Only the sample is narrowed to 32 bits; the sum in the totals takes the full value.
    const auto delay = static_cast<int32_t>(std::clamp<int64_t>(
        *call.pdd_ms, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    if (m.pdd_ms.size() < kPddSamplesPerMinute) {
      m.pdd_ms.push_back(delay);
    } else if (const uint64_t pick = sampler_() % m.pdd_seen; pick < kPddSamplesPerMinute) {
      m.pdd_ms[pick] = delay;
    }
  }
}

std::vector<RouteKpis::Collected> RouteKpis::Collect(int64_t minute) const {
  std::vector<Collected> out;
  out.reserve(slots_.size());
  for (const Slot& slot : slots_) {
    Collected& c = out.emplace_back();
    RouteSnapshot& s = c.figures;
    s = slot.totals;
    s.protocol = slot.protocol;
    s.route = slot.route;
    for (const Minute& m : slot.minutes) {
      // At minute 125 this keeps minutes 66 to 125, the same window as HourTraffic.
      if (m.minute <= minute - kHourMinutes || m.minute > minute) continue;
      s.hour_seizures += m.seizures;
      s.hour_answered += m.answered;
      s.hour_network_effective += m.network_effective;
      c.delays.insert(c.delays.end(), m.pdd_ms.begin(), m.pdd_ms.end());
    }
  }
  return out;
}

std::vector<RouteSnapshot> RouteKpis::Finish(std::vector<Collected> collected) {
  std::vector<RouteSnapshot> out;
  out.reserve(collected.size());
  for (Collected& c : collected) {
    // NearestRank only reorders the delays, so the second call still sees the same values; without
    // delays both results stay empty.
    c.figures.hour_pdd_median_ms = NearestRank(c.delays, 50);
    c.figures.hour_pdd_p95_ms = NearestRank(c.delays, 95);
    out.push_back(std::move(c.figures));
  }
  std::sort(out.begin(), out.end(), [](const RouteSnapshot& a, const RouteSnapshot& b) {
    // False sorts before true, which puts the collecting routes last.
    const bool a_other = a.route == kOtherRoute, b_other = b.route == kOtherRoute;
    return std::tie(a_other, a.protocol, a.route) < std::tie(b_other, b.protocol, b.route);
  });
  return out;
}

}  // namespace tracer::metrics

/*
 * Keeps recent samples of the totals and derives rates and backlog growth from them, and
 * separately turns a snapshot into a health verdict. Add, Current and BacklogGrowing share the
 * deque under one lock, so sampling and reading may run on different threads. EvaluateHealth
 * touches no window; its caller passes the growth result in.
 */
#include "http/rate_window.h"

namespace tracer::http {

void RateWindow::Add(const Sample& sample) {
  std::lock_guard guard(lock_);
  samples_.push_back(sample);
  while (samples_.size() > 1 && sample.at - samples_.front().at > kSpan) samples_.pop_front();
}

Rates RateWindow::Current() const {
  std::lock_guard guard(lock_);
  Rates rates;
  if (samples_.size() < 2) return rates;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  rates.seconds = std::chrono::duration<double>(last.at - first.at).count();
  if (rates.seconds <= 0) return rates;
  // The totals are unsigned and must not fall between samples, or the difference wraps.
  rates.frames_per_second = static_cast<double>(last.frames - first.frames) / rates.seconds;
  rates.rows_per_second = static_cast<double>(last.rows - first.rows) / rates.seconds;
  return rates;
}

bool RateWindow::BacklogGrowing(std::chrono::seconds span, double age) const {
  std::lock_guard guard(lock_);
  if (samples_.empty()) return false;
  const Sample& last = samples_.back();
  const Sample* start = &samples_.front();
  for (const Sample& s : samples_) {
    // Samples are in time order, so the first match is the oldest within the span. With one
    // sample, start equals last and nothing grows.
    if (last.at - s.at <= span) {
      start = &s;
      break;
    }
  }
  return last.backlog > start->backlog && last.oldest_age > age;
}

namespace {
std::string WithReason(std::string text, std::string_view reason) {
  if (!reason.empty()) text.append(": ").append(reason);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
}  // namespace

// The order of the checks decides which fault is named when several hold.
Health EvaluateHealth(const metrics::Snapshot& s, bool backlog_growing) {
  if (!s.link_connected) return {false, WithReason("link down", s.link_last_reason)};
  if (s.frames_dropping) return {false, WithReason("frames dropped", s.frames_dropping_reason)};
  if (!s.database_available)
    return {false, WithReason("database unavailable", s.database_unavailable_reason)};
  if (!s.database_connected)
    return {false, WithReason("database not connected", s.database_last_reason)};
  if (backlog_growing) return {false, "backlog growing"};
  return {true, "ok"};
}

}  // namespace tracer::http

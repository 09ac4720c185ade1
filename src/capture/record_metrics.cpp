/*
 * Passes facts about message records on to the metrics registry. CountDecoded looks only at the
 * description and the system type, while NoteStored has Describe build a short summary from the
 * row's fields and the receive time. The only state kept here is the per-thread cache of the last
 * formatted second.
 */
#include "capture/record_metrics.h"

#include <chrono>

#include "log/file_log.h"
#include "metrics/metrics.h"

namespace tracer {

namespace {

// "YYYY-MM-DD HH:NN:SS.ZZZ" of a receive time. Rows of one second share the part up to the
// seconds, so it is written once a second and the milliseconds appended.
std::string ReceiveTimeText(std::chrono::system_clock::time_point received) {
  using namespace std::chrono;
  // Per thread, so the cached text needs no lock. The minimum value matches no real receive time,
  // so the first call formats.
  thread_local sys_seconds second{seconds::min()};
  thread_local std::string second_text;
  // floor rounds towards the past, so the remainder is 0 to 999 ms even for times before 1970.
  const sys_seconds now = floor<seconds>(received);
  if (now != second) {
    second_text = FormatDateTime("YYYY-MM-DD HH:NN:SS", now);
    second = now;
  }
  const auto ms = static_cast<unsigned>(duration_cast<milliseconds>(received - now).count());
  std::string text = second_text;
  text.push_back('.');
  // Written digit by digit to keep leading zeros: 47 ms gives "047".
  text.push_back(static_cast<char>('0' + ms / 100));
  text.push_back(static_cast<char>('0' + ms / 10 % 10));
  text.push_back(static_cast<char>('0' + ms % 10));
  return text;
}

metrics::RecentRecord Describe(const RecordView& record,
                               std::chrono::system_clock::time_point received) {
  metrics::RecentRecord recent;
  recent.table = record.Value("Table");
  recent.time = ReceiveTimeText(received);
  // The CIC takes precedence over the call reference; with neither, the key is left unset.
  if (const std::string_view cic = record.Value("CIC"); !cic.empty()) {
    recent.key = "CIC " + std::string(cic);
  } else if (const std::string_view cr = record.Value("CallReference__Value"); !cr.empty()) {
    recent.key = "CR " + std::string(cr);
  }
  recent.digits = record.Value("CalledPartyNumber__Digits");
  if (recent.digits.empty()) recent.digits = record.Value("CallingPartyNumber__Digits");
  return recent;
}

}  // namespace

void CountDecoded(metrics::Registry& metrics, const TMessageRecord& record, uint8_t system_type) {
  const metrics::System system = metrics::SystemOf(system_type);
  // Values gives an empty string when there is no Descr line, so such a record counts as decoded.
  if (record.Values("Descr") == "Decode Error")
    metrics.DecodeError(system);
  else
    metrics.FrameDecoded(system);
}

void NoteStored(metrics::Registry& metrics, const RecordView& record,
                std::chrono::system_clock::time_point received) {
  metrics.RecordStored(Describe(record, received));
}

}  // namespace tracer

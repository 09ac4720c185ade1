#include "capture/record_metrics.h"

#include <chrono>

#include "log/file_log.h"
#include "metrics/metrics.h"

namespace tracer {

namespace {

metrics::RecentRecord Describe(const RecordView& record,
                               std::chrono::system_clock::time_point received) {
  metrics::RecentRecord recent;
  recent.table = record.Value("Table");
  recent.time = FormatDateTime("YYYY-MM-DD HH:NN:SS.ZZZ", received);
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

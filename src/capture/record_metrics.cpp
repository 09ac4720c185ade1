#include "capture/record_metrics.h"

#include <chrono>

#include "common/string_list.h"
#include "log/file_log.h"
#include "metrics/metrics.h"

namespace tracer {

namespace {

// "YYYY-MM-DD HH:NN:SS.ZZZ" of a receive time. Rows of one second share the part up to the
// seconds, so it is written once a second and the milliseconds appended.
std::string ReceiveTimeText(std::chrono::system_clock::time_point received) {
  using namespace std::chrono;
  thread_local sys_seconds second{seconds::min()};
  thread_local std::string second_text;
  const sys_seconds now = floor<seconds>(received);
  if (now != second) {
    second_text = FormatDateTime("YYYY-MM-DD HH:NN:SS", now);
    second = now;
  }
  const auto ms = static_cast<unsigned>(duration_cast<milliseconds>(received - now).count());
  std::string text = second_text;
  text.push_back('.');
  text.push_back(static_cast<char>('0' + ms / 100));
  text.push_back(static_cast<char>('0' + ms / 10 % 10));
  text.push_back(static_cast<char>('0' + ms % 10));
  return text;
}

// One walk over the lines for the four names the description needs (the first line of each
// name counts, as with RecordView::Value).
metrics::RecentRecord Describe(const RecordView& record,
                               std::chrono::system_clock::time_point received) {
  const RecordLine* table = nullptr;
  const RecordLine* cic = nullptr;
  const RecordLine* cr = nullptr;
  const RecordLine* called = nullptr;
  const RecordLine* calling = nullptr;
  const auto take = [](const RecordLine*& slot, const RecordLine& line, std::string_view name) {
    if (slot == nullptr && SameText(line.Name, name)) slot = &line;
  };
  for (const RecordLine& line : record.Lines()) {
    switch (line.Name.size()) {
      case 5:
        take(table, line, "Table");
        break;
      case 3:
        take(cic, line, "CIC");
        break;
      case 20:
        take(cr, line, "CallReference__Value");
        break;
      case 25:
        take(called, line, "CalledPartyNumber__Digits");
        break;
      case 26:
        take(calling, line, "CallingPartyNumber__Digits");
        break;
      default:
        break;
    }
  }
  const auto value = [](const RecordLine* line) {
    return line == nullptr ? std::string_view() : line->Value;
  };
  metrics::RecentRecord recent;
  recent.table = value(table);
  recent.time = ReceiveTimeText(received);
  if (!value(cic).empty()) {
    recent.key = "CIC " + std::string(value(cic));
  } else if (!value(cr).empty()) {
    recent.key = "CR " + std::string(value(cr));
  }
  recent.digits = value(called);
  if (recent.digits.empty()) recent.digits = value(calling);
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

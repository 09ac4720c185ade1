// TEMPORARY BRIDGE for src/store: see store_metrics_bridge.h.
#define TRACER_STORE_BRIDGE
#include "metrics/store_metrics_bridge.h"

#include "metrics/metrics.h"

namespace tracer::metrics {

// The function-local static is built on the first call, and only once even when several threads
// race to it, so callers running during static initialisation get a finished registry.
Registry& ProcessRegistry() {
  static Registry registry;
  return registry;
}

// Calls Clear on the shared instance rather than replacing it, so references handed out earlier
// stay valid.
void ClearProcessRegistry() {
  ProcessRegistry().Clear();
}

void RowStored(std::string_view table) {
  ProcessRegistry().RowStored(table);
}
void RowRejected(std::string_view table) {
  ProcessRegistry().RowRejected(table);
}
void RowsDeleted(std::string_view table, uint64_t rows) {
  ProcessRegistry().RowsDeleted(table, rows);
}
void ObserveCommit(std::chrono::nanoseconds latency, uint32_t rows) {
  ProcessRegistry().ObserveCommit(latency, rows);
}
void DatabaseConnected() {
  ProcessRegistry().DatabaseConnected();
}
void DatabaseDown(std::string_view reason) {
  ProcessRegistry().DatabaseDown(reason);
}
Snapshot Read() {
  return ProcessRegistry().Read();
}
void Reset() {
  ClearProcessRegistry();
}

}  // namespace tracer::metrics

// The worker's store and settings: the Firebird store made from a StoreConfig, that config and
// the worker's own settings, each taken once from the service's settings. The store interface
// itself is store/message_store.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/settings.h"
#include "store/firebird_store.h"
#include "store/message_store.h"

namespace tracer {

// The store's settings from the service's settings; the store counts into `metrics` (when given).
StoreConfig StoreConfigFrom(const Settings& settings, metrics::Registry* metrics);

// The Firebird store behind the worker's interface.
std::unique_ptr<MessageStore> MakeFirebirdStore(StoreConfig config);

// The settings the worker reads, taken from the service's settings.
struct CaptureSettings {
  std::string remote_addr;
  int32_t recovery_mode = 0;
  int32_t protocol = 0;
  int32_t commit_rows = 1;  // 1: every row is committed on its own
  int32_t commit_ms = 0;
  std::string journal_dir;  // this instance's journal folder
  uint64_t journal_limit_bytes = 2048ull << 20;
  uint32_t journal_sync_ms = 100;
  // How long a frame that finds no room in the journal waits for the worker's progress.
  uint32_t journal_room_wait_ms = 5000;
  uint32_t db_timeout_ms = 30000;  // longest database call before the database counts as hung
  std::string identity;  // host, instance and capture server: the key of the journal position
  // Calls (kept when the database has the call table too).
  bool calls = true;
  size_t max_open_calls = 1'000'000;
  double call_idle_hours = 24;
  // Rows handed to the store's thread and not yet inserted, at most: at 40,000 frames/s a tenth
  // of a second, room for a commit to run while the worker decodes on.
  size_t store_ring_rows = 4096;
  // Connections a batch is stored over (each with a thread of its own; message tables are shared
  // out between them and the batch is committed over all as one). 1: the store's own only.
  size_t store_connections = 1;

  static CaptureSettings From(const Settings& settings);
};

}  // namespace tracer

// The worker's store and settings, taken from the service's settings.
#include "capture/message_store.h"

#include <unistd.h>

#include "platform/program_dir.h"
#include "platform/settings.h"
#include "store/firebird_store.h"

namespace tracer {

// The timeout stays in seconds here, while CaptureSettings holds the same setting in milliseconds.
StoreConfig StoreConfigFrom(const Settings& settings, metrics::Registry* metrics) {
  StoreConfig c;
  c.db_file = settings.DBFile;
  c.db_user = settings.DBUser;
  c.db_pass = settings.DBPass;
  c.db_lang = settings.DBLang;
  c.db_time_ms = settings.DBTime;
  c.protocol = settings.Protocol;
  c.active_messages = settings.ActiveMessages;
  c.db_timeout_s = settings.DbTimeoutS;
  c.db_cache_pages = settings.DbCachePages;
  c.metrics = metrics;
  c.calls = settings.Calls;
  return c;
}

std::unique_ptr<MessageStore> MakeFirebirdStore(StoreConfig config) {
  return std::make_unique<FirebirdStore>(std::move(config));
}

// Members not assigned here, such as store_ring_rows and journal_room_wait_ms, keep the defaults
// of the struct.
CaptureSettings CaptureSettings::From(const Settings& settings) {
  CaptureSettings s;
  s.remote_addr = settings.RemoteAddr;
  s.recovery_mode = settings.RecoveryMode;
  s.protocol = settings.Protocol;
  s.commit_rows = settings.CommitRows;
  s.commit_ms = settings.CommitMs;
  // Without a configured folder, the instance number keeps instances of one program directory
  // apart. A configured folder is used as it stands, with no number added, so instances need
  // different ones to stay apart.
  s.journal_dir = settings.JournalDir.empty()
                      ? ProgramDir() + "Journal/" + std::to_string(settings.InstanceNumber)
                      : settings.JournalDir;
  // Widened to 64 bits before the shift: 2048 << 20 is 2,147,483,648, already past a signed 32-bit
  // integer.
  s.journal_limit_bytes = static_cast<uint64_t>(settings.JournalLimitMB) << 20;
  s.journal_sync_ms = static_cast<uint32_t>(settings.JournalSyncMs);
  s.db_timeout_ms = static_cast<uint32_t>(settings.DbTimeoutS) * 1000;
  s.calls = settings.Calls;
  s.max_open_calls = static_cast<size_t>(settings.MaxOpenCalls);
  s.call_idle_hours = settings.CallIdleHours;
  s.store_connections = static_cast<size_t>(settings.StoreConnections);
  // Zero-filled, with the last byte kept from gethostname, so that a cut-off name is still
  // terminated.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // A change in any of these parts gives another identity, and with it another journal position.
  s.identity = std::string(host) + "|" + std::to_string(settings.InstanceNumber) + "|" +
               settings.RemoteAddr + ":" + settings.RemotePort;
  return s;
}

}  // namespace tracer

// The worker's store and settings, taken from the settings globals.
#include "capture/message_store.h"

#include <unistd.h>

#include "platform/program_dir.h"
#include "platform/settings.h"
#include "store/firebird_store.h"

namespace tracer {

StoreConfig StoreConfigFromGlobals() {
  StoreConfig c;
  c.db_file = DBFile;
  c.db_user = DBUser;
  c.db_pass = DBPass;
  c.db_lang = DBLang;
  c.db_time_ms = DBTime;
  c.protocol = Protocol;
  c.active_messages = ActiveMessages;
  c.db_timeout_s = DbTimeoutS;
  return c;
}

std::unique_ptr<MessageStore> MakeFirebirdStore(StoreConfig config) {
  return std::make_unique<FirebirdStore>(std::move(config));
}

CaptureSettings CaptureSettings::FromGlobals() {
  CaptureSettings s;
  s.remote_addr = RemoteAddr;
  s.recovery_mode = RecoveryMode;
  s.protocol = Protocol;
  s.commit_rows = CommitRows;
  s.commit_ms = CommitMs;
  s.journal_dir =
      JournalDir.empty() ? ProgramDir() + "Journal/" + std::to_string(InstanceNumber) : JournalDir;
  s.journal_limit_bytes = static_cast<uint64_t>(JournalLimitMB) << 20;
  s.journal_sync_ms = static_cast<uint32_t>(JournalSyncMs);
  s.db_timeout_ms = static_cast<uint32_t>(DbTimeoutS) * 1000;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  s.identity = std::string(host) + "|" + std::to_string(InstanceNumber) + "|" + RemoteAddr + ":" +
               RemotePort;
  return s;
}

}  // namespace tracer

// The store module behind the worker's MessageStore interface, and the worker's settings.
#include "capture/message_store.h"

#include <unistd.h>

#include "platform/program_dir.h"
#include "platform/settings.h"
#include "store/store.h"

namespace tracer {

namespace {

class ModuleStore final : public MessageStore {
 public:
  void Init() override { DBInit(); }
  void Done() override { DBDone(); }
  bool Available() override { return DBAvailable(); }
  bool ReconnectIfNeeded() override { return DBReconnectIfNeeded(); }
  int GetControllerID(std::string_view mac, std::string_view address) override {
    return DBGetControllerID(mac, address);
  }
  int Connect(int32_t id, int32_t recovery_mode) override { return DBConnect(id, recovery_mode); }
  int Disconnect(int32_t id) override { return DBDisconnect(id); }
  StoreResult LoadTableFields() override { return DBGetTableFieldsData(); }
  bool IsActive(const RecordView& record) override { return IsActiveMessage(record); }
  StoreResult Add(const RecordView& record) override { return DBAddMessage(record); }
  StoreResult Commit(const JournalMark& mark) override { return DBCommitMessages(&mark).status; }
  MarkResult ReadMark(const std::string& identity, JournalMark& mark) override {
    return DBReadJournalMark(identity, mark);
  }
  bool KeepsPosition() override { return DBKeepsJournalPosition(); }
  uint64_t CallStartedMs() override { return DBCallStartedMs(); }
  void CancelCall(bool abort) override { DBCancelCall(abort); }
};

}  // namespace

std::unique_ptr<MessageStore> MakeModuleStore() {
  return std::make_unique<ModuleStore>();
}

CaptureSettings CaptureSettings::From(const Settings& settings) {
  CaptureSettings s;
  s.remote_addr = settings.RemoteAddr;
  s.recovery_mode = settings.RecoveryMode;
  s.protocol = settings.Protocol;
  s.commit_rows = settings.CommitRows;
  s.commit_ms = settings.CommitMs;
  s.journal_dir = settings.JournalDir.empty()
                      ? ProgramDir() + "Journal/" + std::to_string(settings.InstanceNumber)
                      : settings.JournalDir;
  s.journal_limit_bytes = static_cast<uint64_t>(settings.JournalLimitMB) << 20;
  s.journal_sync_ms = static_cast<uint32_t>(settings.JournalSyncMs);
  s.db_timeout_ms = static_cast<uint32_t>(settings.DbTimeoutS) * 1000;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  s.identity = std::string(host) + "|" + std::to_string(settings.InstanceNumber) + "|" +
               settings.RemoteAddr + ":" + settings.RemotePort;
  return s;
}

}  // namespace tracer

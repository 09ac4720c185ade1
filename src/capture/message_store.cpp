// The store module behind the worker's MessageStore interface, and the worker's settings.
#include "capture/message_store.h"

#include "platform/settings.h"
#include "store/store.h"

namespace tracer {

namespace {

class ModuleStore final : public MessageStore {
 public:
  void Init() override { DBInit(); }
  void Done() override { DBDone(); }
  bool ReconnectIfNeeded() override { return DBReconnectIfNeeded(); }
  int GetControllerID(std::string_view mac, std::string_view address) override {
    return DBGetControllerID(mac, address);
  }
  int Connect(int32_t id, int32_t recovery_mode) override { return DBConnect(id, recovery_mode); }
  int Disconnect(int32_t id) override { return DBDisconnect(id); }
  int LoadTableFields() override { return DBGetTableFieldsData(); }
  bool IsActive(const RecordView& record) override { return IsActiveMessage(record); }
  int StoreNow(const RecordView& record) override { return DBStoreMessage(record); }
  int Add(const RecordView& record) override { return DBAddMessage(record); }
  int Commit() override { return DBCommitMessages(); }
  size_t Pending() override { return DBPendingMessages(); }
};

}  // namespace

std::unique_ptr<MessageStore> MakeModuleStore() { return std::make_unique<ModuleStore>(); }

CaptureSettings CaptureSettings::FromGlobals() {
  CaptureSettings s;
  s.remote_addr = RemoteAddr;
  s.recovery_mode = RecoveryMode;
  s.protocol = Protocol;
  s.commit_rows = CommitRows;
  s.commit_ms = CommitMs;
  return s;
}

}  // namespace tracer

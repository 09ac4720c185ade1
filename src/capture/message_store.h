// The worker's view of the message store: the operations TCapture needs, behind a small
// interface so that queue order, pause and drain can be tested without a database. The default
// implementation is the store module; capture settings are read once into CaptureSettings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/record_view.h"

namespace tracer {

class MessageStore {
 public:
  virtual ~MessageStore() = default;

  virtual void Init() = 0;  // before any other call
  virtual void Done() = 0;  // after the last call: commits, closes
  virtual bool ReconnectIfNeeded() = 0;  // true when the connection was (re)opened since last asked
  virtual int GetControllerID(std::string_view mac, std::string_view server_address) = 0;
  virtual int Connect(int32_t controller_id, int32_t recovery_mode) = 0;
  virtual int Disconnect(int32_t controller_id) = 0;
  virtual int LoadTableFields() = 0;
  virtual bool IsActive(const RecordView& record) = 0;
  virtual int StoreNow(const RecordView& record) = 0;  // one row, committed on its own
  virtual int Add(const RecordView& record) = 0;       // one row into the open batch
  virtual int Commit() = 0;                            // rows committed, or -1
  virtual size_t Pending() = 0;                        // rows added since the last commit
};

// The store module (store/store.h) behind the interface.
std::unique_ptr<MessageStore> MakeModuleStore();

// The settings the worker reads, taken once from the settings globals.
struct CaptureSettings {
  std::string remote_addr;
  int32_t recovery_mode = 0;
  int32_t protocol = 0;
  int32_t commit_rows = 1;  // 1: every row is committed on its own
  int32_t commit_ms = 0;

  static CaptureSettings FromGlobals();
};

}  // namespace tracer

// The worker's view of the message store: the operations TCapture needs, behind a small
// interface so that queue order, pause and drain can be tested without a database. The default
// implementation is the store module. CaptureSettings is the part of the settings the worker
// reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/settings.h"
#include "store/record_view.h"
#include "store/store.h"

namespace tracer {

class MessageStore {
 public:
  virtual ~MessageStore() = default;

  virtual void Init() = 0;               // before any other call
  virtual void Done() = 0;               // after the last call: commits, closes
  virtual bool Available() = 0;          // the database can be reached now
  virtual bool ReconnectIfNeeded() = 0;  // true when the connection was (re)opened since last asked
  virtual int GetControllerID(std::string_view mac, std::string_view server_address) = 0;
  virtual int Connect(int32_t controller_id, int32_t recovery_mode) = 0;
  virtual int Disconnect(int32_t controller_id) = 0;
  virtual StoreResult LoadTableFields() = 0;
  virtual bool IsActive(const RecordView& record) = 0;
  // One row into the open batch: Ok, Refused by the database, or Unavailable when the database
  // went away (the open batch is lost).
  virtual StoreResult Add(const RecordView& record) = 0;
  // Commits the batch with the journal mark: Ok, or Unavailable (the batch is lost).
  virtual StoreResult Commit(const JournalMark& mark) = 0;
  // Found, None, NotKept (the position cannot be kept in this database) or Unavailable.
  virtual MarkResult ReadMark(const std::string& identity, JournalMark& mark) = 0;
  // False while the database lacks the place for the journal position (commits go on without).
  virtual bool KeepsPosition() { return true; }
  // The call watchdog, from another thread: the tick at which the call in progress began (0 when
  // none), and its cancellation (abort: also cut a server connection that does not answer).
  virtual uint64_t CallStartedMs() { return 0; }
  virtual void CancelCall(bool /*abort*/) {}
};

// The store module (store/store.h) behind the interface.
std::unique_ptr<MessageStore> MakeModuleStore();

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

  static CaptureSettings From(const Settings& settings);
};

}  // namespace tracer

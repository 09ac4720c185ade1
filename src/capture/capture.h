// TCapture: the worker thread between the server link and the database. AddFrame copies each
// frame into the queue and returns at once; the worker takes the frames in arrival order and
// either registers the capture server (start information) or builds the frame's message record
// and stores it when its table is active.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <span>
#include <thread>
#include <vector>

#include "capture/frame.h"
#include "capture/message_record.h"
#include "capture/message_store.h"
#include "capture/start_info.h"

namespace tracer {

class TCapture;
using TControllerInfoEvent = std::function<void(TCapture& sender)>;

class TCapture {
 public:
  // Queued frame: header (9 bytes), payload length (4, signed), payload offset (1, always 14),
  // payload.
  static constexpr size_t kLengthOffset = 9;
  static constexpr size_t kPayloadOffsetField = 13;
  static constexpr uint8_t kPayloadOffset = 14;

  // Prepares the store and starts the thread.
  explicit TCapture(CaptureSettings settings = CaptureSettings::FromGlobals(),
                    std::unique_ptr<MessageStore> store = MakeModuleStore());
  ~TCapture();  // terminates and waits when still running, unregisters, closes the store
  TCapture(const TCapture&) = delete;
  TCapture& operator=(const TCapture&) = delete;

  // Copies and queues a frame; frames shorter than 9 bytes, and every frame while paused, are
  // dropped. Safe from any thread.
  void AddFrame(const uint8_t* data, uint32_t size);
  void SetPaused(bool value) { Paused_.store(value); }
  bool Paused() const { return Paused_.load(); }
  bool DBConnected() const { return DBConnected_.load(); }
  int32_t ControllerID() const { return ControllerID_.load(); }
  // A copy of the last start information (written by the worker thread).
  TStartInfo StartInfo() const;
  // The controller text: GetInfoText of a valid start information, else "UNKNOWN SOFTWARE VERSION!".
  std::string ControllerText() const;
  size_t QueueCount() const;

  // Assign before the first start-information frame; called on the worker thread after every
  // registration attempt.
  TControllerInfoEvent OnControllerInfo;

  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  void WaitFor();

 private:
  using Block = std::unique_ptr<uint8_t[]>;
  struct QueuedFrame {
    Block block;
    uint32_t size;
    std::chrono::steady_clock::time_point queued;
  };

  void Execute();
  Block PopFrame();
  void ProcessFrame(const uint8_t* block);
  void RegisterController(bool reuse);
  void ClearQueue();
  void StoreRecord(const RecordView& record);
  // Commits the open batch when it is full, old enough, nothing waits in the queue, or the
  // worker is paused.
  void CommitIfDue();
  void CommitPending();
  std::chrono::milliseconds NextWait() const;

  const CaptureSettings settings_;
  std::unique_ptr<MessageStore> store_;
  size_t pending_rows_ = 0;     // rows added to the open batch (worker thread only)
  uint64_t batch_started_ = 0;  // tick of the batch's first row

  mutable std::mutex QueueLock;
  std::deque<QueuedFrame> Queue;
  uint64_t QueueBytes = 0;  // guarded by QueueLock
  void PublishBacklog();    // QueueLock held
  std::counting_semaphore<INT_MAX> QueueSignal{0};

  TMessageRecord MessageRecord;
  TFrameHeader Header;
  std::vector<uint8_t> Payload;
  std::atomic<bool> Paused_{false};
  std::atomic<bool> DBConnected_{false};
  std::atomic<int32_t> ControllerID_{-1};
  mutable std::mutex start_info_lock_;
  TStartInfo StartInfo_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace tracer

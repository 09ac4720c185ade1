#include "capture/capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "common/date_time.h"
#include "common/hex_string.h"
#include "capture/record_metrics.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/tick.h"

namespace tracer {

namespace {
int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

// The store reads a record through a borrowed view of its lines.
std::vector<RecordLine> LinesOf(const TMessageRecord& record) {
  std::vector<RecordLine> lines;
  lines.reserve(static_cast<size_t>(record.Count()));
  for (int i = 0; i < record.Count(); ++i) lines.push_back({record.Name(i), record.Value(i)});
  return lines;
}
}  // namespace

TCapture::TCapture(CaptureSettings settings, std::unique_ptr<MessageStore> store)
    : settings_(std::move(settings)), store_(std::move(store)) {
  store_->Init();
  thread_ = std::thread([this] { Execute(); });
}

TCapture::~TCapture() {
  if (thread_.joinable()) {
    Terminate();
    thread_.join();
  }
  if (DBConnected_.load()) store_->Disconnect(ControllerID_.load());
  store_->Done();
  ClearQueue();
}

void TCapture::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TCapture::AddFrame(const uint8_t* data, uint32_t size) {
  if (Paused_.load() || size < kFrameHeaderSize || data == nullptr) {
    metrics::FrameDropped(Paused_.load() ? metrics::DropReason::Paused : metrics::DropReason::Short);
    return;
  }
  TFrameHeader header;
  ReadFrameHeader({data, size}, header);
  if (header.SignalType >= 1 && header.SignalType <= 3) metrics::FrameReceived(metrics::SystemOf(header.SystemType));
  const int32_t payload_length = static_cast<int32_t>(size - kFrameHeaderSize);
  {
    std::lock_guard guard(QueueLock);
    Block block(new uint8_t[size + 5]());
    std::memcpy(block.get(), data, kFrameHeaderSize);
    std::memcpy(block.get() + kLengthOffset, &payload_length, sizeof payload_length);
    block[kPayloadOffsetField] = kPayloadOffset;
    std::memcpy(block.get() + kPayloadOffset, data + kFrameHeaderSize, static_cast<size_t>(payload_length));
    Queue.push_back({std::move(block), size, std::chrono::steady_clock::now()});
    QueueBytes += size;
    PublishBacklog();
  }
  QueueSignal.release();
}

void TCapture::PublishBacklog() {
  metrics::SetBacklog(Queue.size(), QueueBytes, Queue.empty() ? std::chrono::steady_clock::time_point{} : Queue.front().queued);
}

TCapture::Block TCapture::PopFrame() {
  std::lock_guard guard(QueueLock);
  if (Queue.empty()) return nullptr;
  Block block = std::move(Queue.front().block);
  QueueBytes -= Queue.front().size;
  Queue.pop_front();
  PublishBacklog();
  return block;
}

size_t TCapture::QueueCount() const {
  std::lock_guard guard(QueueLock);
  return Queue.size();
}

void TCapture::ClearQueue() {
  std::lock_guard guard(QueueLock);
  Queue.clear();
  QueueBytes = 0;
  PublishBacklog();
}

TStartInfo TCapture::StartInfo() const {
  std::lock_guard guard(start_info_lock_);
  return StartInfo_;
}

std::string TCapture::ControllerText() const {
  const TStartInfo info = StartInfo();
  return info.Valid ? info.GetInfoText() : "UNKNOWN SOFTWARE VERSION!";
}

std::chrono::milliseconds TCapture::NextWait() const {
  constexpr std::chrono::milliseconds kIdleWait(200);
  if (pending_rows_ == 0) return kIdleWait;
  const uint64_t age = GetTickCountMs() - batch_started_;
  const uint64_t limit = static_cast<uint64_t>(settings_.commit_ms);
  return std::min(kIdleWait, std::chrono::milliseconds(age >= limit ? 0 : limit - age));
}

void TCapture::CommitPending() {
  if (pending_rows_ == 0) return;
  pending_rows_ = 0;
  store_->Commit();
}

void TCapture::CommitIfDue() {
  if (pending_rows_ == 0) return;
  if (pending_rows_ >= static_cast<size_t>(settings_.commit_rows) || QueueCount() == 0 || Paused_.load() ||
      GetTickCountMs() - batch_started_ >= static_cast<uint64_t>(settings_.commit_ms))
    CommitPending();
}

void TCapture::StoreRecord(const RecordView& record) {
  if (settings_.commit_rows <= 1) {
    if (store_->StoreNow(record) == 0) NoteStored(MessageRecord);
    return;
  }
  if (store_->Add(record) != 0) return;
  NoteStored(MessageRecord);
  if (pending_rows_++ == 0) batch_started_ = GetTickCountMs();
  if (pending_rows_ >= static_cast<size_t>(settings_.commit_rows)) CommitPending();
}

void TCapture::Execute() {
  WriteLog("Capture thread started", true, false);
  do {
    if (QueueSignal.try_acquire_for(NextWait())) {
      if (Block block = PopFrame()) {
        try {
          ProcessFrame(block.get());
        } catch (const std::exception& e) {
          // One bad frame must not end the worker: log it with its bytes and go on.
          metrics::DecodeError(metrics::SystemOf(Header.SystemType));
          const int32_t length = ReadI32(block.get() + kLengthOffset);
          WriteLog(std::string("Capture:: frame failed: ") + e.what() + ": " +
                       HexText({block.get(), kFrameHeaderSize}, true) +
                       HexText({block.get() + kPayloadOffset, static_cast<size_t>(length)}, true),
                   true, true);
        }
      }
      if (settings_.protocol >= 2) WriteLog("QueueTaskCount: " + std::to_string(QueueCount()), true, false);
    }
    CommitIfDue();
  } while (!terminated_.load() || QueueCount() > 0);
  CommitPending();
  WriteLog("Capture thread ended", true, false);
}

void TCapture::ProcessFrame(const uint8_t* block) {
  MessageRecord.Clear();
  ReadFrameHeader({block, kFrameHeaderSize}, Header);
  const int32_t length = ReadI32(block + kLengthOffset);
  const uint8_t* payload = block + block[kPayloadOffsetField];
  Payload.assign(payload, payload + length);

  if (Header.SignalType != 5 && DBConnected_.load()) {
    AddCommonLines(MessageRecord, ControllerID_.load(), Header, NowAsDayNumber());
    BuildRecord(MessageRecord, Header, Payload);
    CountDecoded(MessageRecord, Header.SystemType);
    if (settings_.protocol >= 3) WriteLog("MSG: \r\n" + MessageRecord.Text("\r\n"), false, false);
    const std::vector<RecordLine> lines = LinesOf(MessageRecord);
    const RecordView record(lines);
    if (store_->IsActive(record)) {
      if (store_->ReconnectIfNeeded()) RegisterController(true);
      StoreRecord(record);
    }
  } else if (Header.SignalType == 5) {
    RegisterController(false);
  } else if (Header.SignalType != 0) {
    metrics::FrameDropped(metrics::DropReason::NotRegistered);
  }
}

void TCapture::RegisterController(bool reuse) {
  TStartInfo info = StartInfo();
  if (!reuse) {
    info.LoadFromPayload(Payload, settings_.remote_addr);
    std::lock_guard guard(start_info_lock_);
    StartInfo_ = info;
  }
  if (info.Valid) {
    WriteLog("Controller Info: APP=" + info.GetInfoText() + ", MAC=" + info.MAC, true, false);
    CommitPending();  // rows of the batch belong to the registration they were made under
    if (DBConnected_.load()) store_->Disconnect(ControllerID_.load());
    const int32_t id = store_->GetControllerID(info.MAC, settings_.remote_addr);
    ControllerID_.store(id);
    DBConnected_.store(id > 0 && store_->Connect(id, settings_.recovery_mode) == 0);
    metrics::SetController(id, info.GetInfoText());
    store_->LoadTableFields();
    WriteLog("Controller Connect Info: ControllerID=" + std::to_string(id) +
                 ", DBConnected=" + (DBConnected_.load() ? "1" : "0"),
             true, false);
  } else {
    WriteLog("Controller Info: INVALID!", true, false);
  }
  if (OnControllerInfo) OnControllerInfo(*this);
}

}  // namespace tracer

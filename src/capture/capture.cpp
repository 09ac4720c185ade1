#include "capture/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "calls/record_call_event.h"
#include "capture/record_metrics.h"
#include "capture/route_call.h"
#include "common/date_time.h"
#include "common/hex_string.h"
#include "common/thread_name.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/tick.h"

namespace tracer {

namespace {

constexpr uint32_t kFirstRetryMs = 1000;
constexpr uint32_t kLastRetryMs = 30000;
constexpr uint64_t kSummaryEveryMs = 10000;
constexpr const char* kStartInfoFile = "controller.info";

std::string ClockText(int64_t epoch_ms) {
  const std::time_t t = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

std::chrono::system_clock::time_point ReceiveTime(const journal::JournalReader::Frame& frame) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(frame.appended_ms));
}

journal::JournalOptions JournalOptionsOf(const CaptureSettings& s) {
  journal::JournalOptions o;
  o.dir = s.journal_dir;
  o.limit_bytes = s.journal_limit_bytes;
  o.sync_ms = s.journal_sync_ms;
  o.room_wait_ms = s.journal_room_wait_ms;
  return o;
}

metrics::DropReason DropReasonOf(journal::AppendStatus status) {
  switch (status) {
    case journal::AppendStatus::DiskFull:
      return metrics::DropReason::JournalDiskFull;
    case journal::AppendStatus::WriteError:
      return metrics::DropReason::JournalWriteError;
    default:
      return metrics::DropReason::JournalFull;
  }
}

// Why the journal turned a frame away, with the system's text for a disk error.
std::string JournalProblem(const journal::FrameJournal& journal, journal::AppendResult result) {
  switch (result.status) {
    case journal::AppendStatus::DiskFull:
      return std::string("the journal's disk is full (") + std::strerror(result.error) + ")";
    case journal::AppendStatus::WriteError:
      return std::string("the journal cannot be written (") + std::strerror(result.error) + ")";
    default:
      return "the journal reached its limit of " + std::to_string(journal.LimitBytes() >> 20) +
             " MB";
  }
}

std::string JournalDropsText(const journal::FrameJournal& journal) {
  using journal::AppendStatus;
  return std::to_string(journal.Dropped(AppendStatus::OverLimit)) + " at the limit, " +
         std::to_string(journal.Dropped(AppendStatus::DiskFull)) + " with the disk full, " +
         std::to_string(journal.Dropped(AppendStatus::WriteError)) + " by write errors";
}

}  // namespace

TCapture::TCapture(std::shared_ptr<const decode::FrameDecoder> decoder, CaptureSettings settings,
                   metrics::Registry& metrics, std::unique_ptr<MessageStore> store,
                   TCaptureEvents events)
    : OnControllerInfo(std::move(events.OnControllerInfo)),
      OnDatabaseState(std::move(events.OnDatabaseState)),
      decoder_(std::move(decoder)),
      settings_(std::move(settings)),
      metrics_(metrics),
      journal_(std::make_unique<journal::FrameJournal>(JournalOptionsOf(settings_))),
      store_(std::move(store)),
      committed_mark_(std::make_unique<journal::CommittedMark>(journal_->Dir())),
      part_notes_(std::make_unique<PartNotes>(journal_->Dir())),
      reader_(*journal_),
      monitor_reader_(*journal_) {
  for (const std::string& note : journal_->OpenNotes()) WriteLog("Journal:: " + note, true, true);
  // Frames before the oldest segment were committed in an earlier session: until the database
  // says more, the backlog is what the journal still holds.
  committed_.store(journal_->FirstSeq() - 1);
  processed_ = closed_ = committed_.load();
  LoadSavedStartInfo();
  store_->Init();
  pipeline_ = std::make_unique<StorePipeline>(
      settings_.store_ring_rows,
      [this](const RecordView& record, const PipelineRow& row) { return StoreRow(record, row); });
  for (size_t i = 1; i < settings_.store_connections; ++i) {
    std::unique_ptr<MessageStore> store = store_->MakeLane();
    if (!store) break;  // a store that cannot share a batch out keeps it on one connection
    auto lane = std::make_unique<SideLane>();
    lane->number = i + 1;
    lane->store = std::move(store);
    SideLane* side = lane.get();
    lane->pipeline = std::make_unique<StorePipeline>(
        settings_.store_ring_rows,
        [this, side](const RecordView& record, const PipelineRow& row) {
          return SideRow(*side, record, row);
        },
        "store" + std::to_string(i + 1));
    lanes_.push_back(std::move(lane));
  }
  lane_rows_.assign(lanes_.size() + 1, 0);
  thread_ = std::thread([this] {
    SetThreadName("worker");
    Execute();
  });
  monitor_ = std::thread([this] {
    SetThreadName("db-watch");
    MonitorLoop();
  });
}

TCapture::~TCapture() {
  FlushFrames();  // a batch the link left unfinished
  if (thread_.joinable()) {
    Terminate();
    thread_.join();
  }
  // A database known to be unavailable is not asked again (the stop would wait for it).
  if (DBConnected_.load() && database_available_.load()) store_->Disconnect(ControllerID_.load());
  {
    std::lock_guard guard(monitor_lock_);
    monitor_stop_ = true;
  }
  monitor_wake_.notify_all();
  if (monitor_.joinable()) monitor_.join();
  store_->Done();
}

void TCapture::Terminate() {
  terminated_.store(true);
  { std::lock_guard guard(wake_lock_); }
  wake_.notify_all();
  journal_->Interrupt();
}

void TCapture::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TCapture::WaitFor(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!worker_done_.load()) {
    if (std::chrono::steady_clock::now() >= until) {
      // Last try: cut the connection under the call, and give it a moment to return.
      store_->CancelCall(true);
      for (const auto& lane : lanes_) lane->store->CancelCall(true);
      std::unique_lock guard(wake_lock_);
      wake_.wait_for(guard, std::chrono::seconds(1), [this] { return worker_done_.load(); });
      break;
    }
    std::unique_lock guard(wake_lock_);
    wake_.wait_until(
        guard, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  }
  if (!worker_done_.load()) return false;
  WaitFor();
  return true;
}

void TCapture::Abandon() {
  events_off_.store(true);
  journal_->Sync();
  WriteLog(
      "Capture:: a database call has not returned within the stop time; the worker is left "
      "behind and the frames not stored wait in the journal for the next start",
      true, true);
  WriteLog(SessionTotalsLine(), true, true);
  {
    std::lock_guard guard(monitor_lock_);
    monitor_stop_ = true;
  }
  monitor_wake_.notify_all();
  if (monitor_.joinable()) monitor_.join();
}

std::string TCapture::SessionTotalsLine() {
  const CaptureTotals t = Totals();
  return "Session totals: received=" + std::to_string(t.received) +
         " stored=" + std::to_string(t.stored) + " inactive=" + std::to_string(t.inactive) +
         " rejected=" + std::to_string(t.rejected) + " dropped=" + std::to_string(t.dropped) +
         " waiting=" + std::to_string(CountWaitingFrames());
}

void TCapture::SetPaused(bool value) {
  Paused_.store(value);
  journal_->Interrupt();  // the worker commits what it has
}

void TCapture::AddFrame(const uint8_t* data, uint32_t size) {
  if (data == nullptr) size = 0;
  StageFrame({data, size});
  FlushFrames();
}

void TCapture::StageFrame(std::span<const uint8_t> frame) {
  if (Paused_.load() || frame.size() < kFrameHeaderSize) {
    metrics_.FrameDropped(Paused_.load() ? metrics::DropReason::Paused
                                         : metrics::DropReason::Short);
    return;
  }
  const bool signalling = IsSignallingFrame(frame[0]);
  if (signalling) {
    received_.fetch_add(1);
    TFrameHeader header;
    ReadFrameHeader(frame, header);
    metrics_.FrameReceived(metrics::SystemOf(header.SystemType));
  }
  std::lock_guard guard(staged_lock_);
  if (!staged_.Add(frame)) {
    // Larger than any record: the journal turns it away and counts it.
    FlushStaged();
    const journal::AppendResult appended = journal_->Append(frame);
    NoteAppend(appended, signalling && !appended ? 1 : 0);
    return;
  }
  staged_signalling_.push_back(signalling);
  if (staged_.Bytes().size() >= kMaxStagedBytes) FlushStaged();
}

void TCapture::FlushFrames() {
  std::lock_guard guard(staged_lock_);
  FlushStaged();
}

void TCapture::FlushStaged() {
  if (staged_.Empty()) return;
  const journal::BatchResult result = journal_->AppendBatch(staged_);
  uint64_t signalling_dropped = 0;
  for (size_t i = result.appended; i < staged_.Count(); ++i)
    signalling_dropped += staged_signalling_[i] ? 1 : 0;
  const bool all = result.appended == staged_.Count();
  staged_.Clear();
  staged_signalling_.clear();
  NoteAppend(all ? journal::AppendResult{} : result.rest, signalling_dropped);
}

void TCapture::NoteAppend(journal::AppendResult appended, uint64_t signalling_dropped) {
  if (signalling_dropped > 0) {
    dropped_.fetch_add(signalling_dropped);
    for (uint64_t i = 0; i < signalling_dropped; ++i)
      metrics_.FrameDropped(DropReasonOf(appended.status));
  }
  // One log line per change: frames turned away (and why), or taken again.
  const int state = static_cast<int>(appended.status);
  if (journal_state_.load() == state || journal_state_.exchange(state) == state) return;
  const std::string problem = appended ? std::string() : JournalProblem(*journal_, appended);
  if (appended)
    WriteLog("Journal:: frames are appended again; dropped so far: " + JournalDropsText(*journal_),
             true, true);
  else
    WriteLog(
        "Journal:: " + problem + " in " + journal_->Dir().string() + ": new frames are dropped",
        true, true);
  metrics_.SetFramesDropping(!appended, problem);
  {
    std::lock_guard guard(state_lock_);
    journal_problem_ = problem;
  }
  if (OnDatabaseState) OnDatabaseState(*this);
}

size_t TCapture::QueueCount() const {
  const uint64_t end = journal_->EndSeq();
  const uint64_t done = committed_.load() + 1;
  return end > done ? static_cast<size_t>(end - done) : 0;
}

int64_t TCapture::OldestWaitingMs() const {  // kept by the monitor thread
  return QueueCount() > 0 ? oldest_waiting_ms_.load() : 0;
}

std::string TCapture::PositionWarningText() const {
  if (position_kept_.load()) return {};
  return "Database without the journal position table TBJOURNALPOS (run db/journal.sql): a frame "
         "may be stored twice after a crash";
}

std::string TCapture::DatabaseStateText() const {
  if (database_available_.load()) return PositionWarningText();
  std::lock_guard guard(state_lock_);
  return "Database unavailable (" + database_why_ + "): " + std::to_string(QueueCount()) +
         " frames waiting";
}

std::string TCapture::JournalStateText() const {
  std::lock_guard guard(state_lock_);
  return journal_problem_.empty() ? std::string()
                                  : "Journal: " + journal_problem_ + ": frames dropped";
}

CaptureTotals TCapture::Totals() const {
  CaptureTotals t;
  t.received = received_.load();
  t.stored = stored_.load();
  t.inactive = inactive_.load();
  t.rejected = rejected_.load();
  t.dropped = dropped_.load();
  return t;
}

TStartInfo TCapture::StartInfo() const {
  std::lock_guard guard(start_info_lock_);
  return StartInfo_;
}

std::string TCapture::ControllerText() const {
  const TStartInfo info = StartInfo();
  return info.Valid ? info.GetInfoText() : "UNKNOWN SOFTWARE VERSION!";
}

// ---------------------------------------------------------------------------------------------
// The worker thread

std::chrono::milliseconds TCapture::NextWait() const {
  constexpr std::chrono::milliseconds kIdleWait(200);
  if (processed_ == closed_) return kIdleWait;
  const uint64_t age = GetTickCountMs() - batch_started_;
  // The store's thread is busy: the open batch goes as soon as it is done (CommitIfDue), so look
  // again soon.
  constexpr std::chrono::milliseconds kCommitRunsWait(2);
  const uint64_t limit = static_cast<uint64_t>(settings_.commit_ms);
  const std::chrono::milliseconds due(age >= limit ? 0 : limit - age);
  return std::min(AllIdle() ? kIdleWait : kCommitRunsWait, due);
}

void TCapture::Execute() {
  WriteLog("Capture thread started", true, false);
  while (!terminated_.load()) {
    if (!database_ready_) {
      // After a loss the next attempt waits too: a database that attaches but cannot store
      // must not be attached again at once, over and over.
      if (std::exchange(wait_before_recover_, false) || !Recover()) WaitBeforeRetry();
      continue;
    }
    if (AnyFailed()) {
      DrainAll();  // the reason is read once every store thread has stopped
      DatabaseLost(PipelineWhy());
      continue;
    }
    std::optional<journal::JournalReader::Frame> frame = reader_.Read();
    if (!frame) {
      CommitIfDue(true);
      if (database_ready_) journal_->WaitFor(reader_.NextSeq(), NextWait());
      continue;
    }
    if (frame->seq == committed_.load() + 1) oldest_waiting_ms_.store(frame->appended_ms);
    try {
      ProcessFrame(*frame);
    } catch (const std::exception& e) {
      // One bad frame must not end the worker: log it with its bytes and go on.
      if (frame->seq == noted_seq_ || FirstVisit(frame->seq))
        metrics_.DecodeError(metrics::SystemOf(Header.SystemType));
      WriteLog(
          std::string("Capture:: frame failed: ") + e.what() + ": " + HexText(frame->bytes, true),
          true, true);
      processed_ = frame->seq;
    }
    if (settings_.protocol >= 2)
      WriteLog("QueueTaskCount: " + std::to_string(QueueCount()), true, false);
    CommitIfDue(false);
  }
  CommitPending();
  if (!events_off_.load()) {
    WriteLog(SessionTotalsLine(), true, true);
    WriteLog("Capture thread ended", true, false);
  }
  {
    std::lock_guard guard(wake_lock_);
    worker_done_.store(true);
  }
  wake_.notify_all();
}

void TCapture::ProcessFrame(const journal::JournalReader::Frame& frame) {
  MessageRecord.Clear();
  if (processed_ == closed_) batch_started_ = GetTickCountMs();
  // The header is read here once; the decoder takes the parsed frame.
  const std::optional<TFrameView> parsed = ParseFrame(frame.bytes);
  if (!parsed) {
    // The link appends no frame shorter than its header: a record that is one carries nothing.
    Header = {};
    processed_ = frame.seq;
    return;
  }
  Header = parsed->Header;

  if (Header.SignalType == kFrameStartInfo) {
    CommitPending();
    if (!database_ready_) return;
    StartPayload.assign(parsed->Payload.begin(), parsed->Payload.end());
    if (!RegisterController(false)) {
      DatabaseLost("the controller cannot be registered");
      return;
    }
    SaveStartInfo();
    processed_ = frame.seq;
    return;
  }
  if (!IsSignallingFrame(Header.SignalType) || !registered_ || !DBConnected_.load()) {
    // Nothing to store: not a signalling frame, or no capture server registered before it.
    if (IsSignallingFrame(Header.SignalType)) {
      ++batch_inactive_;
      if (FirstVisit(frame.seq)) metrics_.FrameDropped(metrics::DropReason::NotRegistered);
    }
    processed_ = frame.seq;
    return;
  }
  // LocalTime is the time the frame was received (appended to the journal), however long it
  // waited there.
  decoder_->Decode(*parsed, ControllerID_.load(), ToDayNumber(ToLocal(ReceiveTime(frame))),
                   MessageRecord);
  if (FirstVisit(frame.seq)) CountDecoded(metrics_, MessageRecord, Header.SystemType);
  if (settings_.protocol >= 3) WriteLog("MSG: \r\n" + MessageRecord.Text("\r\n"), false, false);
  const int table_line = MessageRecord.IndexOfName("Table");
  const bool active = table_line >= 0 && store_->IsActive(MessageRecord.Value(table_line));
  // A message that is not stored still moves its call.
  const std::optional<int64_t> call_id = Correlate(active);
  if (!active) {
    ++batch_inactive_;
    processed_ = frame.seq;
    return;
  }
  // Asked only while the store's thread has nothing: a connection in use is not idle-closed, and
  // one that fails under the thread's rows stops the pipeline.
  const ConnectionCheck connection =
      AllIdle() ? store_->ReconnectIfNeeded() : ConnectionCheck::Usable;
  if (connection == ConnectionCheck::Unreachable) {
    // Said at once: the call watchdog may not see a connect attempt that fails at its limit.
    DatabaseLost("the database cannot be reached");
    return;
  }
  if (connection == ConnectionCheck::Reopened) {
    // The connection was opened anew since the last registration (idle close or a failure):
    // rows of an open batch went with the old one, and the controller is registered again.
    if (pending_rows_ > 0) {
      DatabaseLost("the connection was lost");
      return;
    }
    WriteLog("Database connection opened again: the controller is registered again", true, false);
    if (!RegisterController(true)) {
      DatabaseLost("the controller cannot be registered");
      return;
    }
  }
  // The frame's payload octets as received (RAWFRAME; a table without the column skips it) and
  // the row's CALL_ID are typed lines of the record like any other field; the store reads the
  // record's typed lines through a borrowed view.
  MessageRecord.AddBytesField("RAWFRAME", parsed->Payload);
  if (call_id) MessageRecord.AddInt64Field("CALL_ID", *call_id);
  StoreRecord(RecordView(MessageRecord.Lines(), &MessageRecord.Names()),
              MessageRecord.Value(table_line), frame);
}

std::optional<int64_t> TCapture::Correlate(bool stored) {
  if (!correlator_) return std::nullopt;
  const std::optional<calls::CallEvent> event = call_events_.From(MessageRecord);
  if (!event) return std::nullopt;
  const calls::CorrelationResult& result = correlator_->Feed(*event, stored);
  for (const calls::CallChange& change : result.changes) {
    PendingCall& pending = pending_calls_[change.row.callId];
    pending.row = change.row;
    pending.created = pending.created || change.created;
    if (change.ended) pending_ended_.push_back(change.row.callId);
  }
  return stored ? result.callId : std::nullopt;
}

bool TCapture::LoadCalls() {
  correlator_.reset();
  pending_calls_.clear();
  pending_ended_.clear();
  if (!settings_.calls || !store_->KeepsCalls()) {
    PublishOpenCalls();
    return true;
  }
  const double since =
      ToDayNumber(ToLocal(std::chrono::system_clock::now())) - settings_.call_idle_hours / 24.0;
  std::vector<calls::CallRow> open;
  int64_t last_call_id = 0;
  const StoreResult read = store_->ReadOpenCalls(since, open, last_call_id);
  if (read == StoreResult::Unavailable) return false;
  if (read == StoreResult::Refused) {
    WriteLog("Calls:: the open calls cannot be read: calls are off until the next start", true,
             true);
    PublishOpenCalls();
    return true;
  }
  correlator_ = std::make_unique<calls::CallCorrelator>(
      calls::CorrelatorSettings{settings_.max_open_calls, settings_.call_idle_hours}, last_call_id);
  correlator_->LoadOpenCalls(open);
  if (settings_.protocol >= 1)
    WriteLog("Calls:: " + std::to_string(correlator_->OpenCalls()) +
                 " open call(s) taken back; the next CALL_ID follows " +
                 std::to_string(last_call_id),
             true, false);
  PublishOpenCalls();
  return true;
}

bool TCapture::AddPendingCalls(const std::unordered_map<int64_t, PendingCall>& calls) {
  // In CALL_ID order: the new calls' keys go to the end of the primary key index one after the
  // other, and the updated rows are found in the order they were stored.
  pending_order_.clear();
  for (const auto& entry : calls) pending_order_.push_back(&entry);
  std::sort(pending_order_.begin(), pending_order_.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : pending_order_)
    if (store_->AddCall(entry->second.row, entry->second.created) == StoreResult::Unavailable)
      return false;
  return true;
}

void TCapture::PublishOpenCalls() {
  for (const calls::Protocol protocol : {calls::Protocol::Isup, calls::Protocol::Q931})
    metrics_.SetOpenCalls(calls::ProtocolName(protocol),
                          correlator_ ? correlator_->OpenCalls(protocol) : 0);
}

size_t TCapture::LaneOf(std::string_view table) {
  if (lanes_.empty() || !position_kept_.load()) return 0;
  for (const auto& [name, lane] : table_lanes_)
    if (name.size() == table.size() && name == table) return lane;
  const size_t lane = static_cast<size_t>(std::min_element(lane_rows_.begin(), lane_rows_.end()) -
                                          lane_rows_.begin());
  table_lanes_.emplace_back(std::string(table), lane);
  return lane;
}

void TCapture::StoreRecord(const RecordView& record, std::string_view table,
                           const journal::JournalReader::Frame& frame) {
  const PipelineRow row{.seq = frame.seq,
                        .received_ms = static_cast<int64_t>(frame.appended_ms),
                        .first_visit = frame.seq == noted_seq_};
  const size_t lane = LaneOf(table);
  ++lane_rows_[lane];
  if (lane == 0) {
    pipeline_->AddRow(record.Lines(), record.Names(), row);
  } else {
    SideLane& side = *lanes_[lane - 1];
    side.pipeline->AddRow(record.Lines(), record.Names(), row);
    ++side.batch_rows;
  }
  ++pending_rows_;
  processed_ = frame.seq;
  if (pending_rows_ >= static_cast<size_t>(settings_.commit_rows)) CloseBatch();
}

bool TCapture::ConnectionKept() {
  const ConnectionCheck connection = store_->ReconnectIfNeeded();
  if (connection == ConnectionCheck::Usable) return true;
  pipeline_why_ = connection == ConnectionCheck::Reopened ? "the connection was lost"
                                                          : "the database cannot be reached";
  return false;
}

bool TCapture::StoreRow(const RecordView& record, const PipelineRow& row) {
  // Asked until the batch holds a stored row; after that the store itself fails the batch whose
  // rows went with a lost connection.
  if (batch_stored_ == 0 && !ConnectionKept()) return false;
  const StoreResult result = store_->Add(record);
  if (result == StoreResult::Unavailable) {
    pipeline_why_ = "the database cannot be reached";
    return false;
  }
  if (result == StoreResult::Ok) {
    if (row.first_visit)
      NoteStored(metrics_, record,
                 std::chrono::system_clock::time_point(std::chrono::milliseconds(row.received_ms)));
    ++batch_stored_;
  } else {
    ++batch_rejected_;
  }
  return true;
}

bool TCapture::SideRow(SideLane& lane, const RecordView& record, const PipelineRow& row) {
  // A side lane registers nothing: a connection opened anew only has to hold no rows yet.
  if (lane.stored == 0 && lane.store->ReconnectIfNeeded() == ConnectionCheck::Unreachable) {
    lane.why = "the database cannot be reached";
    return false;
  }
  const StoreResult result = lane.store->Add(record);
  if (result == StoreResult::Unavailable) {
    lane.why = "the database cannot be reached";
    return false;
  }
  if (result == StoreResult::Ok) {
    if (row.first_visit)
      NoteStored(metrics_, record,
                 std::chrono::system_clock::time_point(std::chrono::milliseconds(row.received_ms)));
    ++lane.stored;
  } else {
    ++lane.rejected;
  }
  return true;
}

bool TCapture::SideCommit(SideLane& lane, Ballot& ballot, const JournalMark& batch) {
  // The part is noted before it is prepared, and forgotten once it has ended; a part whose end is
  // not known here stays noted for the settlement.
  std::optional<int64_t> noted;
  std::string note_failed;
  const bool prepared = lane.store->PrepareBatch(batch, [&](const PreparedPart& p) {
    if (part_notes_->Note(lane.number, p)) {
      noted = p.transaction;
      return true;
    }
    note_failed =
        "cannot write " + part_notes_->PathOf(lane.number).string() + ": " + std::strerror(errno);
    return false;
  }) == StoreResult::Ok;
  LanePart part{.prepared = prepared, .stored = lane.stored, .rejected = lane.rejected, .why = {}};
  lane.stored = lane.rejected = 0;
  if (!prepared)
    part.why = lane.why = note_failed.empty() ? "the database cannot be reached" : note_failed;
  ballot.Say(std::move(part));
  if (!prepared) {
    lane.store->RollbackBatch();
    return false;
  }
  switch (ballot.AwaitDecision()) {
    case BatchOutcome::Commit:
      if (lane.store->CommitPrepared() == StoreResult::Ok) {
        if (noted) part_notes_->Ended(lane.number, *noted);
        return true;
      }
      lane.why = "the commit failed";
      return false;
    case BatchOutcome::Rollback:
      // A rollback that failed leaves the part in limbo: the note stays for the settlement.
      lane.store->RollbackBatch();
      lane.why = "the batch was not committed";
      return false;
    case BatchOutcome::Unknown:
      lane.store->LeavePrepared();
      lane.why = "the commit failed";
      return false;
  }
  return false;
}

bool TCapture::AllIdle() const {
  if (!pipeline_->Idle()) return false;
  for (const auto& lane : lanes_)
    if (!lane->pipeline->Idle()) return false;
  return true;
}

bool TCapture::AnyFailed() const {
  if (pipeline_->Failed()) return true;
  for (const auto& lane : lanes_)
    if (lane->pipeline->Failed()) return true;
  return false;
}

bool TCapture::DrainAll() {
  bool ok = pipeline_->Drain();
  for (const auto& lane : lanes_) ok = lane->pipeline->Drain() && ok;
  return ok;
}

std::string TCapture::PipelineWhy() const {
  if (pipeline_->Failed()) return pipeline_why_;
  for (const auto& lane : lanes_)
    if (lane->pipeline->Failed()) return lane->why;
  return pipeline_why_;
}

bool TCapture::FirstVisit(uint64_t seq) {
  if (seq <= metrics_seq_) return false;
  metrics_seq_ = noted_seq_ = seq;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The monitor thread

void TCapture::MonitorLoop() {
  std::unique_lock guard(monitor_lock_);
  while (!monitor_stop_) {
    guard.unlock();
    PublishBacklog();
    WatchCall(*store_, watched_call_, watch_stage_);
    for (const auto& lane : lanes_) WatchCall(*lane->store, lane->watched_call, lane->watch_stage);
    guard.lock();
    monitor_wake_.wait_for(guard, std::chrono::milliseconds(100), [this] { return monitor_stop_; });
  }
}

void TCapture::PublishBacklog() {
  const size_t waiting = QueueCount();
  const uint64_t first = committed_.load() + 1;
  if (waiting == 0) {
    oldest_seq_ = 0;
  } else if (first != oldest_seq_) {
    // The oldest waiting frame's append time, read from the journal once per frame.
    monitor_reader_.Seek(first);
    if (auto frame = monitor_reader_.Read()) {
      oldest_seq_ = first;
      oldest_waiting_ms_.store(frame->appended_ms);
    }
  }
  metrics_.SetBacklog(waiting, waiting > 0 ? BacklogBytes() : 0, OldestWaitingMs());
}

void TCapture::WatchCall(MessageStore& store, uint64_t& watched, uint64_t& stage) {
  const uint64_t started = store.CallStartedMs();
  if (started == 0 || started != watched) {
    watched = started;
    stage = 0;
    return;
  }
  const uint64_t limit = settings_.db_timeout_ms;
  const uint64_t age = GetTickCountMs() - started;
  if (stage == 0 && age >= limit) {
    stage = 1;
    const std::string why =
        "a database call has not returned for " + std::to_string(limit / 1000) + " s";
    WriteLog("Capture:: " + why + "; cancelling it", true, true);
    SetDatabaseAvailable(false, why);
    store.CancelCall(false);
  } else if (stage == 1 && age >= 2 * limit) {
    // Cancelling needs an answer from the server; one that does not answer at all is cut off.
    stage = 2;
    WriteLog("Capture:: the database call still has not returned; cutting the connection", true,
             true);
    store.CancelCall(true);
  }
}

void TCapture::CommitIfDue(bool nothing_waiting) {
  if (processed_ == closed_ || !database_ready_) return;
  // Caught up, the batch goes at once, unless the store's thread still has rows or a commit to
  // run: then it gathers the frames that come meanwhile (under load a batch goes at CommitRows
  // or CommitMs, not after every commit).
  const bool caught_up = nothing_waiting || journal_->EndSeq() <= reader_.NextSeq();
  if ((caught_up && AllIdle()) || pending_rows_ >= static_cast<size_t>(settings_.commit_rows) ||
      Paused_.load() ||
      GetTickCountMs() - batch_started_ >= static_cast<uint64_t>(settings_.commit_ms))
    CloseBatch();
}

void TCapture::CloseBatch() {
  if (!database_ready_ || processed_ == closed_) return;
  auto batch = std::make_shared<ClosedBatch>();
  batch->mark = {settings_.identity, journal_->Id(), processed_};
  journal_->SyncThrough(processed_);
  // The call rows go into the batch of their messages, committed with them or lost with them.
  batch->calls.swap(pending_calls_);
  batch->ended.swap(pending_ended_);
  batch->inactive = std::exchange(batch_inactive_, 0);
  PublishOpenCalls();
  pending_rows_ = 0;
  closed_ = processed_;
  // A batch with rows on side lanes is committed over all lanes as one; every lane takes part,
  // whether it holds rows of this batch or not (the order of their tasks stays simple).
  std::shared_ptr<Verdict> verdict;
  bool shared_out = false;
  for (const auto& lane : lanes_) shared_out = std::exchange(lane->batch_rows, 0) > 0 || shared_out;
  if (shared_out) {
    auto vote = std::make_shared<BatchVote>(lanes_.size());
    for (size_t i = 0; i < lanes_.size(); ++i) {
      SideLane* lane = lanes_[i].get();
      auto ballot = std::make_shared<Ballot>(vote, i);
      lane->pipeline->AddTask(
          [this, lane, ballot, mark = batch->mark] { return SideCommit(*lane, *ballot, mark); });
    }
    verdict = std::make_shared<Verdict>(vote);
  }
  pipeline_->AddTask([this, batch, verdict] { return CommitBatch(*batch, verdict.get()); });
}

void TCapture::CommitPending() {
  CloseBatch();
  if (!DrainAll()) DatabaseLost(PipelineWhy());
}

bool TCapture::CommitBatch(ClosedBatch& batch, Verdict* verdict) {
  if (batch_stored_ == 0 && !ConnectionKept()) return false;
  if (!AddPendingCalls(batch.calls)) {
    pipeline_why_ = "the database cannot be reached";
    return false;
  }
  if (verdict == nullptr) {
    if (store_->Commit(batch.mark) != StoreResult::Ok) {
      pipeline_why_ = "the commit failed";
      return false;
    }
  } else {
    // Once every side lane's part is prepared, the commit of this connection, which holds the
    // journal mark and the call rows, decides for all. It is never prepared itself, so the
    // mark and the calls are never in limbo: readers of them never wait for a settlement.
    const std::vector<LanePart> parts = verdict->Gather();
    for (const LanePart& part : parts) {
      if (part.prepared) continue;
      store_->RollbackBatch();
      verdict->Decide(BatchOutcome::Rollback);
      pipeline_why_ = part.why;
      return false;
    }
    if (store_->Commit(batch.mark) != StoreResult::Ok) {
      // Perhaps committed after all (a connection lost under the commit): the side lanes' parts
      // stay prepared, and the mark this database holds settles them when storing resumes.
      verdict->Decide(BatchOutcome::Unknown);
      pipeline_why_ = "the commit failed";
      return false;
    }
    verdict->Decide(BatchOutcome::Commit);
    for (const LanePart& part : parts) {
      batch_stored_ += part.stored;
      batch_rejected_ += part.rejected;
    }
  }
  const uint64_t position = batch.mark.position;
  ended_routes_.clear();
  for (const int64_t call_id : batch.ended) {
    const calls::CallRow& row = batch.calls.at(call_id).row;  // its final row
    metrics_.CallEnded(calls::ProtocolName(row.protocol), calls::OutcomeName(row.outcome));
    if (std::optional<metrics::RouteCall> route = RouteCallOf(row))
      ended_routes_.push_back(std::move(*route));
  }
  metrics_.RouteCallsEnded(ended_routes_);
  committed_.store(position);
  if (committed_mark_->Write(journal_->Id(), position)) {
    committed_mark_failed_ = false;
  } else if (const int error = errno; !committed_mark_failed_) {
    committed_mark_failed_ = true;  // said once until a write succeeds again
    WriteLog("Journal:: cannot write " + committed_mark_->Path().string() + ": " +
                 std::strerror(error) + "; a new database would get frames stored before",
             true, true);
  }
  CheckPositionKept();
  retry_ms_ = 0;  // the database stores again: the next outage starts its back-off anew
  // A call the watchdog reported may have returned after all: the database stores again.
  if (!database_available_.load()) SetDatabaseAvailable(true, {});
  stored_.fetch_add(batch_stored_);
  inactive_.fetch_add(batch.inactive);
  rejected_.fetch_add(batch_rejected_);
  batch_stored_ = batch_rejected_ = 0;
  journal_->Release(position);
  return true;
}

void TCapture::DatabaseLost(const std::string& why) {
  // The store's threads first run or drop what they hold; the batches after a failed one go
  // with it, and so do rows a lane holds of a batch that was never closed.
  DrainAll();
  pipeline_->Reset();
  store_->RollbackBatch();
  for (const auto& lane : lanes_) {
    lane->pipeline->Reset();
    lane->store->RollbackBatch();
    lane->stored = lane->rejected = lane->batch_rows = 0;
  }
  database_ready_ = false;
  // The calls go back to what the database holds: the frames come again and move them anew.
  correlator_.reset();
  pending_calls_.clear();
  pending_ended_.clear();
  pending_rows_ = 0;
  batch_stored_ = batch_inactive_ = batch_rejected_ = 0;
  processed_ = closed_ = committed_.load();
  reader_.Seek(processed_ + 1);
  if (auto next = reader_.Read()) oldest_waiting_ms_.store(next->appended_ms);
  reader_.Seek(processed_ + 1);
  wait_before_recover_ = true;
  SetDatabaseAvailable(false, why);
}

bool TCapture::Recover() {
  if (!store_->Available()) {
    SetDatabaseAvailable(false, "the database cannot be reached");
    return false;
  }
  // A crash between the two phases of a batch over several connections left parts of it
  // prepared: the journal mark in the database says whether the batch was committed.
  std::vector<PreparedPart> ended;
  if (store_->SettleInDoubt(settings_.identity, part_notes_->Open(), ended) != StoreResult::Ok) {
    SetDatabaseAvailable(false, "the database cannot be reached");
    return false;
  }
  part_notes_->Settled(ended);
  JournalMark mark;
  const MarkResult found = store_->ReadMark(settings_.identity, mark);
  if (found == MarkResult::Unavailable) {
    SetDatabaseAvailable(false, "the database cannot be reached");
    return false;
  }
  bool from_journal_mark = false;
  const uint64_t resume = ResumePoint(found, mark, from_journal_mark);
  // The registration this connection needs: again for this session's capture server, or for
  // the frames an earlier session left in the journal; otherwise the next start information.
  store_->ReconnectIfNeeded();
  const bool frames_waiting = journal_->EndSeq() > resume + 1;
  if (registered_ || (!StartPayload.empty() && frames_waiting)) {
    if (!RegisterController(true)) {
      SetDatabaseAvailable(false, "the controller cannot be registered");
      return false;
    }
  }
  // The calls as the committed rows left them, so that frames read again count once.
  if (!LoadCalls()) {
    SetDatabaseAvailable(false, "the database cannot be reached");
    return false;
  }
  committed_.store(resume);
  processed_ = closed_ = resume;
  pending_rows_ = 0;
  journal_->Release(resume);
  reader_.Seek(resume + 1);
  database_ready_ = true;
  if (from_journal_mark)
    WriteLog(
        "Journal:: the database holds no position of this journal; storing resumes after "
        "frame " +
            std::to_string(resume) + ", the last one committed before (" +
            committed_mark_->Path().string() + ")",
        true, true);
  WriteLog("Journal:: resuming after frame " + std::to_string(resume) + "; " +
               std::to_string(QueueCount()) + " frames waiting",
           true, false);
  SetDatabaseAvailable(true, {});
  CheckPositionKept();
  return true;
}

uint64_t TCapture::ResumePoint(MarkResult found, const JournalMark& mark, bool& from_journal_mark) {
  const uint64_t oldest = journal_->FirstSeq() - 1;
  // The database's position wins when it counts in this journal and lies within it.
  if (found == MarkResult::Found && mark.journal_id == journal_->Id()) {
    if (mark.position < journal_->EndSeq()) return std::max(oldest, mark.position);
    // Cannot happen while commits wait for the journal to be durable; a disk that lost written
    // data may still do it. Storing a frame twice is better than losing it: say so.
    WriteLog("Journal:: the database holds frames up to " + std::to_string(mark.position) +
                 ", beyond the journal's end (" + std::to_string(journal_->EndSeq() - 1) +
                 "): the journal lost frames it had written; storing resumes after frame " +
                 std::to_string(oldest) + ", so frames may be stored twice",
             true, true);
    return oldest;
  }
  // A database without a position of this journal (a new one, or one without the position
  // table) gets the frames after the last one committed before, into whichever database.
  const std::optional<uint64_t> noted = committed_mark_->Last(journal_->Id());
  if (!noted || *noted <= oldest || *noted >= journal_->EndSeq()) return oldest;
  from_journal_mark = true;
  return *noted;
}

void TCapture::CheckPositionKept() {
  const bool kept = store_->KeepsPosition();
  if (position_kept_.exchange(kept) != kept && OnDatabaseState) OnDatabaseState(*this);
}

// Worker thread, and the monitor for a hung call.
void TCapture::SetDatabaseAvailable(bool available, const std::string& why) {
  std::unique_lock guard(state_lock_);
  if (!available && database_available_.load()) database_why_ = why;
  const bool was = database_available_.exchange(available);
  if (was == available) {
    guard.unlock();
    if (!available) LogWaitingSummary(false);
    return;
  }
  metrics_.SetDatabaseAvailable(available, database_why_);
  guard.unlock();
  if (available) {
    WriteLog("Database available: storing resumes with " + std::to_string(QueueCount()) +
                 " frames waiting",
             true, true);
  } else {
    WriteLog("Database unavailable: " + why + "; frames wait in the journal", true, true);
    LogWaitingSummary(true);
    return;  // the summary told the status
  }
  if (OnDatabaseState && !events_off_.load()) OnDatabaseState(*this);
}

void TCapture::LogWaitingSummary(bool force) {
  const uint64_t now = GetTickCountMs();
  if (!force && now - last_summary_.load() < kSummaryEveryMs) return;
  last_summary_.store(now);
  const size_t waiting = QueueCount();
  std::string line = std::to_string(waiting) + " frames waiting";
  if (waiting > 0 && oldest_waiting_ms_.load() > 0)
    line += ", oldest from " + ClockText(oldest_waiting_ms_.load());
  WriteLog(line, true, true);
  if (OnDatabaseState && !events_off_.load()) OnDatabaseState(*this);
}

void TCapture::WaitBeforeRetry() {
  retry_ms_ = retry_ms_ == 0 ? kFirstRetryMs : std::min(kLastRetryMs, retry_ms_.load() * 2);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms_);
  std::unique_lock guard(wake_lock_);
  while (!terminated_.load() && std::chrono::steady_clock::now() < until) {
    wake_.wait_until(guard,
                     std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    guard.unlock();
    LogWaitingSummary(false);
    guard.lock();
  }
}

uint64_t TCapture::CountWaitingFrames() {
  journal::JournalReader scan(*journal_);
  scan.Seek(committed_.load() + 1);
  uint64_t waiting = 0;
  while (auto frame = scan.Read()) waiting += IsSignallingFrame(frame->bytes[0]);
  return waiting;
}

bool TCapture::RegisterController(bool reuse) {
  TStartInfo info = StartInfo();
  if (!reuse) {
    info.LoadFromPayload(StartPayload, settings_.remote_addr);
    std::lock_guard guard(start_info_lock_);
    StartInfo_ = info;
  }
  bool ok = true;
  if (info.Valid) {
    WriteLog("Controller Info: APP=" + info.GetInfoText() + ", MAC=" + info.MAC, true, false);
    CommitPending();  // rows of the batch belong to the registration they were made under
    store_->ReconnectIfNeeded();  // this registration serves a connection opened anew
    if (DBConnected_.load()) store_->Disconnect(ControllerID_.load());
    const int32_t id = store_->GetControllerID(info.MAC, settings_.remote_addr);
    ControllerID_.store(id);
    DBConnected_.store(id > 0 && store_->Connect(id, settings_.recovery_mode) == 0);
    metrics_.SetController(id, info.GetInfoText());
    store_->LoadTableFields();
    for (const auto& lane : lanes_) lane->store->LoadTableFields();
    WriteLog("Controller Connect Info: ControllerID=" + std::to_string(id) +
                 ", DBConnected=" + (DBConnected_.load() ? "1" : "0"),
             true, false);
    registered_ = true;
    ok = DBConnected_.load();
  } else {
    WriteLog("Controller Info: INVALID!", true, false);
  }
  if (OnControllerInfo && !events_off_.load()) OnControllerInfo(*this);
  return ok;
}

void TCapture::SaveStartInfo() {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(settings_.journal_dir) / kStartInfoFile;
  const fs::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    std::error_code ec;  // readable by the service's group only, like the journal
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    ec);
    out.write(reinterpret_cast<const char*>(StartPayload.data()),
              static_cast<std::streamsize>(StartPayload.size()));
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
}

void TCapture::LoadSavedStartInfo() {
  std::ifstream in(std::filesystem::path(settings_.journal_dir) / kStartInfoFile, std::ios::binary);
  if (!in) return;
  StartPayload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (StartPayload.empty()) return;
  TStartInfo info;
  info.LoadFromPayload(StartPayload, settings_.remote_addr);
  std::lock_guard guard(start_info_lock_);
  StartInfo_ = info;
}

}  // namespace tracer

// TCapture: the worker thread between the server link and the database. AddFrame appends each
// frame to the on-disk frame journal and returns at once; the worker reads the journal in order
// and either registers the capture server (start information) or builds the frame's message
// record and hands its row to the store's own thread (StorePipeline) when its table is active,
// so decoding and the database's work run side by side. A batch is committed, on the store's
// thread, together with the journal position of its last frame, so after any crash the worker
// resumes exactly after the last committed frame; a batch that fails takes the batches handed
// over after it with it, and the worker reads again from the frame after the last commit. While the
// database cannot be reached, frames wait in the journal and the worker retries with back-off; at
// termination it commits what it has and leaves the rest in the journal for the next start. A
// monitor thread of its own, which never waits for the database, publishes the backlog from the
// journal and watches every database call: one that takes longer than the database time-out marks
// the database unavailable and is cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calls/call_correlator.h"
#include "calls/record_call_event.h"
#include "capture/batch_vote.h"
#include "capture/message_store.h"
#include "capture/part_notes.h"
#include "capture/start_info.h"
#include "capture/store_pipeline.h"
#include "decode/frame_decoder.h"
#include "decode/message_record.h"
#include "journal/committed_mark.h"
#include "journal/frame_journal.h"
#include "metrics/metrics.h"

namespace tracer {

class TCapture;
using TControllerInfoEvent = std::function<void(TCapture& sender)>;

// Events set before the worker thread starts (so that no event can race their assignment).
struct TCaptureEvents {
  TControllerInfoEvent OnControllerInfo;
  TControllerInfoEvent OnDatabaseState;
};

// What one session did with the signalling frames it received, for the exit line.
struct CaptureTotals {
  uint64_t received = 0;  // signalling frames accepted from the link (not while paused)
  uint64_t stored = 0;    // rows committed
  uint64_t inactive = 0;  // frames whose table is not active (or that came before any registration)
  uint64_t rejected = 0;  // rows the database refused
  uint64_t dropped = 0;   // frames the journal turned away (limit, disk full, write error)
  uint64_t waiting = 0;   // frames left in the journal
};

class TCapture {
 public:
  // Opens the journal (throws journal::JournalError naming the folder when it cannot), prepares
  // the store and starts the thread. The worker decodes every frame through `decoder`, which it
  // shares (a worker left behind in a database call keeps it alive), and records its figures into
  // `metrics`, which must outlive it.
  TCapture(std::shared_ptr<const decode::FrameDecoder> decoder, CaptureSettings settings,
           metrics::Registry& metrics, std::unique_ptr<MessageStore> store,
           TCaptureEvents events = {});
  ~TCapture();  // terminates and waits when still running, unregisters, closes the store
  TCapture(const TCapture&) = delete;
  TCapture& operator=(const TCapture&) = delete;

  // Appends a frame to the journal; frames shorter than 9 bytes, and every frame while paused,
  // are dropped, and so are frames the journal turns away (its size limit, a full disk, a write
  // error: counted by cause, logged once per change). Safe from any thread.
  void AddFrame(const uint8_t* data, uint32_t size);
  // AddFrame in two steps, for the frames of one read from the link: StageFrame checks, counts
  // and copies a frame into the batch being gathered (in the journal's record layout);
  // FlushFrames appends the gathered frames with one write and counts those turned away. A batch
  // that grows beyond kMaxStagedBytes is flushed by StageFrame itself. Safe from any thread.
  void StageFrame(std::span<const uint8_t> frame);
  void FlushFrames();
  static constexpr size_t kMaxStagedBytes = 4u << 20;
  void SetPaused(bool value);
  bool Paused() const { return Paused_.load(); }
  bool DBConnected() const { return DBConnected_.load(); }
  int32_t ControllerID() const { return ControllerID_.load(); }
  // A copy of the last start information (written by the worker thread).
  TStartInfo StartInfo() const;
  // The controller text: GetInfoText of a valid start information, else "UNKNOWN SOFTWARE
  // VERSION!".
  std::string ControllerText() const;
  // Frames in the journal that the worker has not committed yet.
  size_t QueueCount() const;
  uint64_t BacklogBytes() const { return journal_->BytesOnDisk(); }
  // Wall-clock time (ms since the epoch) of the oldest frame not committed; 0 when none waits.
  int64_t OldestWaitingMs() const;
  // False while the database cannot be reached (or the controller cannot be registered).
  bool DatabaseAvailable() const { return database_available_.load(); }
  // The text of the database state for the status: empty while it is available and keeps the
  // journal position.
  std::string DatabaseStateText() const;
  // The warning while the database lacks the journal position table; empty otherwise.
  std::string PositionWarningText() const;
  // The text of the journal's state for the status: empty while frames are appended.
  std::string JournalStateText() const;
  CaptureTotals Totals() const;

  // Assign before the first start-information frame; called on the worker thread after every
  // registration attempt.
  TControllerInfoEvent OnControllerInfo;
  // Called on the worker or the store's thread whenever the database becomes unavailable or
  // available again, and on the link's thread whenever the journal starts or stops turning frames
  // away.
  TControllerInfoEvent OnDatabaseState;

  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  void WaitFor();
  // Waits at most `bound` for the worker to end; false when it is still in a database call.
  bool WaitFor(std::chrono::milliseconds bound);
  // For a worker that stays in a database call at the stop: logs so with the session totals,
  // makes the journal durable and silences the events. The object must then be left alone (never
  // destroyed) and the process ended; the frames wait in the journal for the next start.
  void Abandon();

 private:
  void Execute();
  void ProcessFrame(const journal::JournalReader::Frame& frame);
  bool RegisterController(bool reuse);
  // Hands the record's row to the thread of its table's lane; the batch is closed at CommitRows.
  void StoreRecord(const RecordView& record, std::string_view table,
                   const journal::JournalReader::Frame& frame);
  // The store's thread: one row into the open batch; false when the database went away.
  bool StoreRow(const RecordView& record, const PipelineRow& row);
  // The store's thread, before the first stored row of a batch and before a commit without one:
  // a connection opened anew (the file replaced, a failure between batches) has not had the
  // controller registered again, so the batch goes and the worker registers and reads its frames
  // again (the worker itself asks only while this thread is idle). False (pipeline_why_ set) then.
  bool ConnectionKept();
  // Calls: the message record joined to its call; gives the CALL_ID for its row (none when the
  // message is of no call, is not stored or calls are off). The changed call rows wait for the
  // batch's commit.
  std::optional<int64_t> Correlate(bool stored);
  // Makes the correlator anew from the database (open calls, largest CALL_ID), or none when
  // calls are off; false when the database cannot be reached.
  bool LoadCalls();
  // A batch handed to the store's thread: its journal mark, the call rows it changed by CALL_ID,
  // the calls it ended and its frames that stored nothing.
  struct PendingCall {
    calls::CallRow row;
    bool created = false;  // the call is new since the last commit (then it is inserted)
  };
  struct ClosedBatch {
    JournalMark mark;
    std::unordered_map<int64_t, PendingCall> calls;
    std::vector<int64_t> ended;
    uint64_t inactive = 0;
  };
  // Worker: hands the open batch (when it has frames) to the store's thread to be committed.
  void CloseBatch();
  // The store's thread: the batch's call rows, its commit and what follows a commit; false
  // (pipeline_why_ set) when the database went away.
  bool CommitBatch(ClosedBatch& batch, Verdict* verdict);
  // A side lane: a connection of its own with a thread of its own, storing the rows of some
  // message tables of every batch; the store's own thread commits the batch over all lanes as
  // one (BatchVote).
  struct SideLane {
    size_t number = 0;  // the connection's number (2 for the first side lane)
    std::unique_ptr<MessageStore> store;
    std::unique_ptr<StorePipeline> pipeline;     // after the store: ends before it
    uint64_t stored = 0, rejected = 0;           // its thread: rows of the open batch
    std::string why;                             // its thread: why it stopped
    uint64_t batch_rows = 0;                     // worker: rows of the open batch handed to it
    uint64_t watched_call = 0, watch_stage = 0;  // the monitor
  };
  // Worker: the lane of a table's rows, 0 for the store's own thread, or 1 + the side lane's
  // index. A table keeps its lane for the session (two connections filling one table would
  // wait on each other's pages): the first time it comes, it goes to the lane with the fewest
  // rows so far. All go to the store's own thread while the database keeps no journal mark
  // (a batch over several connections is settled by it after a crash).
  size_t LaneOf(std::string_view table);
  // A side lane's thread: one row into its open batch; its part of a closed batch.
  bool SideRow(SideLane& lane, const RecordView& record, const PipelineRow& row);
  bool SideCommit(SideLane& lane, Ballot& ballot, const JournalMark& batch);
  bool AllIdle() const;
  bool AnyFailed() const;
  // Waits for every lane; false when one stopped on a failure.
  bool DrainAll();
  // After every lane drained: why the first one that stopped did so.
  std::string PipelineWhy() const;
  // Writes the batch's call rows into the open transaction; false when the database went away.
  bool AddPendingCalls(const std::unordered_map<int64_t, PendingCall>& calls);
  void PublishOpenCalls();
  void CommitIfDue(bool nothing_waiting);
  // The monitor thread: every 100 ms the backlog from the journal and the watch over the
  // database call in progress.
  void MonitorLoop();
  void PublishBacklog();
  void WatchCall(MessageStore& store, uint64_t& watched, uint64_t& stage);
  std::string SessionTotalsLine();
  // Frames read again from the journal after a lost batch count in the metrics only once: true
  // the first time a frame's sequence number comes by.
  bool FirstVisit(uint64_t seq);
  uint64_t metrics_seq_ = 0;  // the highest sequence number counted
  uint64_t noted_seq_ = 0;    // the frame of the current visit, when it is a first one
  // Closes the open batch and waits until every batch is committed (or one failed).
  void CommitPending();
  // The database went away under the open batch: forget the batch and read again from the
  // frame after the last committed one once it is back.
  void DatabaseLost(const std::string& why);
  bool Recover();
  void SetDatabaseAvailable(bool available, const std::string& why);
  // Asks the store whether it keeps the journal position; a change reaches OnDatabaseState.
  void CheckPositionKept();
  // The frame to resume after: the database's position when it holds one of this journal,
  // else the journal's own committed mark (from_journal_mark set), else the frame before the
  // oldest one on disk.
  uint64_t ResumePoint(MarkResult found, const JournalMark& mark, bool& from_journal_mark);
  void LogWaitingSummary(bool force);
  void WaitBeforeRetry();
  std::chrono::milliseconds NextWait() const;
  uint64_t CountWaitingFrames();
  void SaveStartInfo();
  void LoadSavedStartInfo();

  const std::shared_ptr<const decode::FrameDecoder> decoder_;
  const CaptureSettings settings_;
  metrics::Registry& metrics_;
  std::unique_ptr<journal::FrameJournal> journal_;
  std::unique_ptr<MessageStore> store_;
  std::unique_ptr<journal::CommittedMark> committed_mark_;
  // The side lanes' notes of the parts they prepare (before the lanes: they write to them).
  std::unique_ptr<PartNotes> part_notes_;
  bool committed_mark_failed_ = false;  // a failed write of the mark was logged
  journal::JournalReader reader_;

  TMessageRecord MessageRecord;
  // Calls: the correlator (null while calls are off or the database is not ready), the call
  // rows changed since the last commit by CALL_ID, and the calls they ended (counted once the
  // batch is committed).
  std::unique_ptr<calls::CallCorrelator> correlator_;
  calls::RecordCallEvents call_events_;  // the call event of MessageRecord
  std::unordered_map<int64_t, PendingCall> pending_calls_;
  // Calls whose outcome became final in this batch (their rows in pending_calls_): counted in
  // the metrics once it committed.
  std::vector<int64_t> pending_ended_;
  // The store's thread: the order the call rows are written in, and the route KPIs of one
  // commit (kept to reuse their memory).
  std::vector<const std::pair<const int64_t, PendingCall>*> pending_order_;
  std::vector<metrics::RouteCall> ended_routes_;

  TFrameHeader Header;                // of the frame being processed
  std::vector<uint8_t> StartPayload;  // of the start information the registration uses
  std::atomic<bool> Paused_{false};
  std::atomic<bool> DBConnected_{false};
  std::atomic<int32_t> ControllerID_{-1};
  mutable std::mutex start_info_lock_;
  TStartInfo StartInfo_;
  bool registered_ = false;  // a start information was processed and registered

  // Journal positions (worker thread; committed_ also read by other threads).
  std::atomic<uint64_t> committed_{0};  // the last frame whose rows are committed
  uint64_t processed_ = 0;              // the last frame taken into the open batch
  uint64_t closed_ = 0;                 // the last frame of a batch handed over to commit
  std::atomic<int64_t> oldest_waiting_ms_{0};
  size_t pending_rows_ = 0;     // rows of the open batch
  uint64_t batch_started_ = 0;  // tick of the batch's first frame
  uint64_t batch_inactive_ = 0;
  // The store's thread: rows stored and refused since the last commit, and why it stopped.
  uint64_t batch_stored_ = 0, batch_rejected_ = 0;
  std::string pipeline_why_;

  // Database state.
  std::atomic<bool> database_available_{true};  // until a failure says otherwise
  std::atomic<bool> position_kept_{true};       // the database keeps the journal position
  bool database_ready_ = false;                 // worker thread: resumed and registered
  std::string database_why_;                    // guarded by state_lock_
  std::string journal_problem_;                 // guarded by state_lock_
  mutable std::mutex state_lock_;
  std::atomic<uint32_t> retry_ms_{0};  // reset by a commit on the store's thread
  bool wait_before_recover_ = false;   // worker: the database was lost, wait before attaching
  std::atomic<uint64_t> last_summary_{0};
  std::atomic<bool> events_off_{false};  // abandoned: no more events

  // Frames staged for the next journal write, and which of them are signalling frames.
  void FlushStaged();  // staged_lock_ held
  void NoteAppend(journal::AppendResult appended, uint64_t signalling_dropped);
  std::mutex staged_lock_;
  journal::RecordBatch staged_;
  std::vector<bool> staged_signalling_;

  // Totals (committed counts are the worker's; received and dropped the link's).
  std::atomic<uint64_t> received_{0}, dropped_{0}, stored_{0}, inactive_{0}, rejected_{0};
  std::atomic<int> journal_state_{0};  // the journal::AppendStatus of the last append

  std::mutex wake_lock_;
  std::condition_variable wake_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> worker_done_{false};  // Execute has returned
  // The store's thread (made before the worker's, ended after it).
  std::unique_ptr<StorePipeline> pipeline_;
  std::vector<std::unique_ptr<SideLane>> lanes_;
  std::vector<std::pair<std::string, size_t>> table_lanes_;  // worker: LaneOf's choices
  std::vector<uint64_t> lane_rows_;                          // worker: rows per lane so far
  std::thread thread_;

  // Monitor thread state.
  journal::JournalReader monitor_reader_;
  uint64_t oldest_seq_ = 0;  // the frame whose time oldest_waiting_ms_ holds
  uint64_t watched_call_ = 0, watch_stage_ = 0;
  std::mutex monitor_lock_;
  std::condition_variable monitor_wake_;
  bool monitor_stop_ = false;
  std::thread monitor_;
};

}  // namespace tracer

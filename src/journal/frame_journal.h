// The frame journal: every frame accepted from the link is appended to segment files on disk
// before the worker sees it, so frames survive a database outage, an overload and a crash. The
// worker reads the frames in order through a JournalReader; segments are deleted once the
// database has committed every frame in them (Release), and the segment being written is closed
// and deleted too once every frame in it is committed, so a healthy database keeps the journal
// small. Segments are bounded by the size limit and by the free space of the disk.
//
// A frame that finds no room (the size limit reached, or the disk full) waits while the worker
// frees room, as long as the worker makes progress; it is turned away, and counted by cause, only
// when no room comes. A write error leaves no torn record behind: the next append writes over it.
// Appends are made durable every sync interval by a thread of the journal's own. Frames come one
// at a time (Append) or in batches already in the record layout (AppendBatch): a batch is one
// write per segment it touches and one wake-up of the reader.
//
// Frames are numbered from 1 in append order (sequence numbers); the numbering goes on across
// restarts. A journal created without segments gets a new random identity, so a position
// recorded for an earlier journal in the same folder never applies to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "journal/record_batch.h"

namespace tracer::journal {

class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JournalOptions {
  std::filesystem::path dir;
  uint64_t limit_bytes = 2048ull << 20;
  uint32_t sync_ms = 100;
  // Most bytes in one segment; 0: an eighth of the limit, between 1 MiB and 64 MiB. A new
  // segment never gets more than a quarter of the disk's free space (at least 64 KiB).
  uint64_t segment_bytes = 0;
  // How long an append that finds no room waits for the worker to free some, counted from the
  // worker's last progress (a Release that moves the committed position on).
  uint32_t room_wait_ms = 5000;
};

// What became of an appended frame.
enum class AppendStatus {
  Appended,
  OverLimit,   // the size limit (or a frame larger than any record may be)
  DiskFull,    // the disk has no room (ENOSPC, EDQUOT)
  WriteError,  // any other error of the disk
};
inline constexpr size_t kAppendStatuses = 4;

struct AppendResult {
  AppendStatus status = AppendStatus::Appended;
  int error = 0;  // errno of the failed write (DiskFull, WriteError)
  explicit operator bool() const { return status == AppendStatus::Appended; }
};

// What became of a batch: its first `appended` frames are in the journal, in order; the others
// were turned away, all for the cause in `rest`.
struct BatchResult {
  size_t appended = 0;
  AppendResult rest;
};

// An open file descriptor, closed with the object.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Writes `text` over the start of the file and cuts off what an earlier, longer text left after
// it; `length` is the file's length, before and after. False (errno set) when a call failed.
bool RewriteInPlace(const FileHandle& file, std::string_view text, size_t& length);

// What the reader needs to know about one segment.
struct SegmentInfo {
  uint64_t first = 0;  // sequence number of its first frame
  uint64_t count = 0;  // frames in it
  uint64_t bytes = 0;  // bytes of complete records
  std::filesystem::path path;
};

class FrameJournal {
 public:
  // Opens the folder (creating it), checks every segment and cuts a damaged or torn tail off.
  // Throws JournalError naming the path when the folder or a segment cannot be used.
  explicit FrameJournal(JournalOptions options);
  ~FrameJournal();  // syncs and closes
  FrameJournal(const FrameJournal&) = delete;
  FrameJournal& operator=(const FrameJournal&) = delete;

  const std::string& Id() const { return id_; }
  const std::filesystem::path& Dir() const { return options_.dir; }
  // What opening found and repaired, one text per finding (for the log).
  const std::vector<std::string>& OpenNotes() const { return open_notes_; }

  // Appends a frame. A frame that finds no room waits (see room_wait_ms); one turned away is
  // counted by cause. Safe from any thread.
  AppendResult Append(std::span<const uint8_t> frame);
  // Appends the frames of a batch in order with one write (one per segment it spans) and one
  // wake-up of the reader. Frames that find no room wait as in Append; once frames are turned
  // away, the rest of the batch is turned away with them (the frames that fit stay), counted by
  // cause. Safe from any thread.
  BatchResult AppendBatch(const RecordBatch& batch);

  uint64_t FirstSeq() const;                           // the oldest frame still on disk
  uint64_t EndSeq() const { return end_seq_.load(); }  // the number the next frame gets
  uint64_t Dropped(AppendStatus cause) const { return dropped_[static_cast<size_t>(cause)].load(); }
  uint64_t Dropped() const;  // every cause
  uint64_t BytesOnDisk() const;
  uint64_t LimitBytes() const { return options_.limit_bytes; }

  // Deletes every segment whose frames are all numbered `seq` or lower. The segment being written
  // goes too once it is worth it (a quarter of its size, or any size while appends find no
  // room): the next frame starts a new one, which keeps the numbering. Wakes appends that wait
  // for room.
  void Release(uint64_t seq);
  // Makes every append so far durable.
  void Sync();
  // Makes the frames up to `seq` durable, at once when the sync thread has not yet done so. A
  // database commit of a frame's rows comes after this, so a database never holds frames that a
  // crash of the host could take from the journal (their numbers would be given out again).
  void SyncThrough(uint64_t seq);
  uint64_t DurableEnd() const { return durable_end_.load(); }  // frames below it are durable
  // Waits until a frame numbered `seq` or higher exists, or the time is up; true when one does.
  bool WaitFor(uint64_t seq, std::chrono::milliseconds timeout);
  // Wakes every waiter (at the end of the worker).
  void Interrupt();

  // The segment that holds `seq`, or the first one after it; nothing when `seq` is past the end.
  std::optional<SegmentInfo> SegmentFor(uint64_t seq) const;

 private:
  struct Segment {
    SegmentInfo info;
    uint64_t limit = 0;  // bytes it may hold (a single larger record fits on its own)
  };
  void Scan();
  // Creates the segment for frame `first` and writes on in it; the one written before is synced
  // by the sync thread when `sync_previous`. The errno when it cannot be created (nothing changes
  // then). Lock held.
  int StartSegment(uint64_t first, bool sync_previous);
  uint64_t NewSegmentLimit() const;
  // How many of the batch's records from `first` on fit under the size limit, counted from first.
  size_t RecordsUnderLimit(const RecordBatch& batch, size_t first) const;
  // Writes records [first, end) of the batch at the end of the segments, starting new segments
  // as they fill: 0 or the errno. `kept` tells how many complete records made it (a write cut
  // short by a full disk keeps the records it wrote whole). Lock held.
  int WriteRecords(const RecordBatch& batch, size_t first, size_t end, size_t& kept);
  // Closes and deletes the segment being written when every frame in it is released. Lock held;
  // the path to delete is added to `gone`.
  bool RotateReleased(std::vector<std::filesystem::path>& gone);
  // Frees the room of deleted segments even while a reader still has one open.
  void Delete(const std::vector<std::filesystem::path>& gone);
  // Counts `frames` turned away for `cause`. Lock held.
  AppendResult Turned(AppendStatus cause, int error, uint64_t frames);
  void SyncLoop();

  JournalOptions options_;
  std::string id_;
  std::vector<std::string> open_notes_;

  mutable std::mutex lock_;  // everything below up to end_seq_
  std::condition_variable appended_;
  std::condition_variable room_;  // a Release made progress or freed room
  std::deque<Segment> segments_;
  std::shared_ptr<FileHandle> writer_;                // the last segment, open for writing
  std::vector<std::shared_ptr<FileHandle>> retired_;  // full segments the sync thread syncs last
  bool dirty_ = false;                                // appends since the last sync
  bool dir_dirty_ = false;                            // segments created since the last sync
  uint64_t total_bytes_ = 0;
  bool interrupted_ = false;
  uint64_t released_ = 0;  // the highest position released
  uint64_t freed_ = 0;     // segments deleted so far
  bool short_ = false;     // the last append found no room (the limit or a full disk)
  bool no_room_ = false;   // frames are being turned away: appends do not wait
  std::atomic<uint64_t> end_seq_{1};
  std::atomic<uint64_t> dropped_[kAppendStatuses] = {};

  std::mutex sync_run_lock_;              // one Sync at a time: its end means durable
  std::atomic<uint64_t> durable_end_{1};  // every frame numbered below it is durable
  std::mutex sync_lock_;
  std::condition_variable sync_wake_;
  bool stopping_ = false;
  std::thread sync_thread_;
};

// Reads frames in order from a journal, through a bounded buffer. One reader per thread.
class JournalReader {
 public:
  explicit JournalReader(const FrameJournal& journal) : journal_(journal) {}

  // The next Read delivers frame `seq`, or the first frame after it that is still on disk.
  void Seek(uint64_t seq);
  uint64_t NextSeq() const { return next_seq_; }

  struct Frame {
    uint64_t seq = 0;
    int64_t appended_ms = 0;
    std::span<const uint8_t> bytes;  // valid until the next Read or Seek
  };
  // The next frame, or nothing when every appended frame has been read.
  std::optional<Frame> Read();

 private:
  bool Fill(uint64_t offset, size_t need, uint64_t limit);

  const FrameJournal& journal_;
  uint64_t next_seq_ = 1;
  // The segment being read and the place in it.
  uint64_t segment_first_ = 0;
  FileHandle file_;
  uint64_t offset_ = 0;  // file offset of the record numbered cursor_seq_
  uint64_t cursor_seq_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  size_t buffer_length_ = 0;
};

}  // namespace tracer::journal

// The frame journal: every frame accepted from the link is appended to segment files on disk
// before the worker sees it, so frames survive a database outage, an overload and a crash. The
// worker reads the frames in order through a JournalReader; segments are deleted once the
// database has committed every frame in them (Release). The journal has a size limit: a frame
// that does not fit is turned away and counted. Appends are made durable every sync interval by
// a thread of the journal's own.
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
#include <thread>
#include <vector>

namespace tracer::journal {

class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JournalOptions {
  std::filesystem::path dir;
  uint64_t limit_bytes = 2048ull << 20;
  uint32_t sync_ms = 100;
  uint64_t segment_bytes = 0;  // 0: an eighth of the limit, between 1 MiB and 64 MiB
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

  // Appends a frame; false when the size limit turned it away (counted in Dropped) or the disk
  // refused the write (counted in WriteFailures). Safe from any thread.
  bool Append(std::span<const uint8_t> frame);

  uint64_t FirstSeq() const;                           // the oldest frame still on disk
  uint64_t EndSeq() const { return end_seq_.load(); }  // the number the next frame gets
  uint64_t Dropped() const { return dropped_.load(); }
  uint64_t WriteFailures() const { return write_failures_.load(); }
  uint64_t BytesOnDisk() const;
  uint64_t LimitBytes() const { return options_.limit_bytes; }

  // Deletes every segment whose frames are all numbered `seq` or lower (never the segment being
  // written, which keeps the numbering).
  void Release(uint64_t seq);
  // Makes every append so far durable.
  void Sync();
  // Waits until a frame numbered `seq` or higher exists, or the time is up; true when one does.
  bool WaitFor(uint64_t seq, std::chrono::milliseconds timeout);
  // Wakes every waiter (at the end of the worker).
  void Interrupt();

  // The segment that holds `seq`, or the first one after it; nothing when `seq` is past the end.
  std::optional<SegmentInfo> SegmentFor(uint64_t seq) const;

 private:
  struct Segment {
    SegmentInfo info;
  };
  void Scan();
  void OpenForAppend(uint64_t first);
  void SyncLoop();
  uint64_t SegmentLimit() const;

  JournalOptions options_;
  std::string id_;
  std::vector<std::string> open_notes_;

  mutable std::mutex lock_;  // segments_, writer_, dirty_, total_bytes_
  std::condition_variable appended_;
  std::deque<Segment> segments_;
  std::shared_ptr<FileHandle> writer_;  // the last segment, open for appending
  bool dirty_ = false;
  uint64_t total_bytes_ = 0;
  bool interrupted_ = false;
  std::atomic<uint64_t> end_seq_{1};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> write_failures_{0};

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

/*
 * Appends batches to the last segment under lock_, while a background thread syncs them and
 * Release removes segments from the front. Opening rebuilds the counts and the numbering from the
 * files themselves before that thread starts. An append short of room sleeps on room_ until
 * Release moves released_ or freed_, then tries again. Sync takes its file handles under lock_ but
 * waits for the disk without it, so appends go on meanwhile. JournalReader asks for the segment's
 * current state on each Read and stays within the bytes counted as complete records.
 */
#include "journal/frame_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>

#include "common/thread_name.h"
#include "journal/segment_record.h"

namespace tracer::journal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSegmentSuffix = ".seg";
constexpr const char* kIdFile = "journal.id";
constexpr size_t kReadChunk = 1u << 20;
constexpr uint64_t kSmallestSegment = 64u << 10;

// Both errors can clear once segments are deleted, so an append waits on them; other errors turn
// the frames away at once.
bool IsNoRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
}

// Writes all of `bytes` at `offset`: 0, or the errno of the write that stopped short; `written`
// tells how many bytes made it.
int WriteAllAt(int fd, std::span<const uint8_t> bytes, uint64_t offset, size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(offset + written));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    // A zero count sets no errno and would repeat forever, so it ends the loop as a full disk.
    if (count == 0) return ENOSPC;
    written += static_cast<size_t>(count);
  }
  return 0;
}

std::string SystemError(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Twenty digits hold the largest 64-bit number, and the padding makes names sort in numeric order:
// frame 1 gives 00000000000000000001.seg.
std::string SegmentName(uint64_t first) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(first));
  return std::string(name) + kSegmentSuffix;
}

// Accepts names in the form SegmentName produces, so Scan passes over journal.id and foreign
// files. Zero is refused because numbering starts at 1 and JournalReader uses 0 for "no segment
// open".
std::optional<uint64_t> SegmentFirst(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.size() != 20 + std::strlen(kSegmentSuffix) || !name.ends_with(kSegmentSuffix))
    return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < 20; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return v == 0 ? std::nullopt : std::optional<uint64_t>(v);
}

// Syncing a file need not make its directory entry durable: without this, a new segment could be
// missing after a crash although its data had been written.
void SyncDirectory(const fs::path& dir) {
  FileHandle d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.valid()) ::fsync(d.get());
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Two 32-bit draws fill the 64 bits, and the clock is mixed in as well. The text is 16 hex digits,
// hence 17 bytes with the terminator.
std::string NewId() {
  std::random_device rd;
  const uint64_t v = (uint64_t{rd()} << 32) ^ rd() ^ static_cast<uint64_t>(NowMs());
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor held so far is closed before the new one is taken over. Without the self check,
// assigning an object to itself would close the file it is meant to keep.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// With `length` 8, a text of 5 bytes is written at the start and the file is then cut to 5; a text
// of 8 or more needs no cut. `length` changes only on success, so after a failure it still holds
// the earlier value.
bool RewriteInPlace(const FileHandle& file, std::string_view text, size_t& length) {
  if (::pwrite(file.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return false;
  if (text.size() < length && ::ftruncate(file.get(), static_cast<off_t>(text.size())) != 0)
    return false;
  length = text.size();
  return true;
}

FrameJournal::FrameJournal(JournalOptions options) : options_(std::move(options)) {
  std::error_code ec;
  fs::create_directories(options_.dir, ec);
  if (ec)
    throw JournalError("cannot create the journal folder " + options_.dir.string() + ": " +
                       ec.message());
  if (::access(options_.dir.c_str(), R_OK | W_OK | X_OK) != 0)
    throw JournalError(SystemError("cannot write in the journal folder", options_.dir));
  // Scan runs before the identity is chosen, because finding no segments means the numbering
  // restarts at 1 and an old identity must not be kept for it.
  Scan();
  const fs::path id_path = options_.dir / kIdFile;
  if (segments_.empty() || !fs::exists(id_path)) {
    // A journal without frames starts a numbering of its own.
    id_ = NewId();
    std::ofstream out(id_path, std::ios::trunc);
    std::error_code mode_ec;  // like the segments: the service and its group only
    fs::permissions(id_path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    mode_ec);
    out << id_ << "\n";
    out.close();
    if (!out) throw JournalError("cannot write " + id_path.string());
  } else {
    std::ifstream in(id_path);
    std::getline(in, id_);
    if (id_.empty())
      throw JournalError("the journal identity in " + id_path.string() + " is empty");
  }
  if (segments_.empty()) {
    if (const int error = StartSegment(1, false); error != 0)
      throw JournalError("cannot create " + (options_.dir / SegmentName(1)).string() + ": " +
                         std::strerror(error));
  } else {
    Segment& last = segments_.back();
    FileHandle fd(::open(last.info.path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) throw JournalError(SystemError("cannot open", last.info.path));
    writer_ = std::make_shared<FileHandle>(std::move(fd));
    // Scan leaves every limit at 0, which would send each record to a segment of its own. Only the
    // last segment is written to, so only it needs a real limit.
    last.limit = NewSegmentLimit();
    end_seq_.store(last.info.first + last.info.count);
  }
  SyncDirectory(options_.dir);
  // Started last: SyncLoop uses the members set up above, and a constructor that throws earlier
  // leaves no running thread behind.
  sync_thread_ = std::thread([this] {
    SetThreadName("journal-sync");
    SyncLoop();
  });
}

// stopping_ is set under sync_lock_ so the thread cannot miss it between its test and its wait.
// The Sync after the join covers appends made since the thread's last round.
FrameJournal::~FrameJournal() {
  {
    std::lock_guard guard(sync_lock_);
    stopping_ = true;
  }
  sync_wake_.notify_all();
  if (sync_thread_.joinable()) sync_thread_.join();
  Sync();
}

// With the default 2048 MiB, an eighth is 256 MiB and is clamped to 64 MiB; if 100 MiB are free, a
// quarter of that, 25 MiB, wins. The 64 KiB floor keeps a nearly full disk from producing tiny
// segments. If statvfs fails, the limit from the options stands.
uint64_t FrameJournal::NewSegmentLimit() const {
  uint64_t limit = options_.segment_bytes > 0
                       ? options_.segment_bytes
                       : std::clamp<uint64_t>(options_.limit_bytes / 8, 1u << 20, 64u << 20);
  // A segment is deleted whole: on a small disk, several must fit in the free space.
  struct statvfs disk {};
  if (::statvfs(options_.dir.c_str(), &disk) == 0) {
    const uint64_t free = uint64_t{disk.f_bavail} * disk.f_frsize;
    limit = std::min(limit, std::max(kSmallestSegment, free / 4));
  }
  return limit;
}

uint64_t FrameJournal::Dropped() const {
  uint64_t total = 0;
  for (const auto& n : dropped_) total += n.load();
  return total;
}

void FrameJournal::Scan() {
  std::vector<std::pair<uint64_t, fs::path>> files;
  for (const fs::directory_entry& e : fs::directory_iterator(options_.dir)) {
    if (auto first = SegmentFirst(e.path()); first && e.is_regular_file())
      files.emplace_back(*first, e.path());
  }
  // Order matters: the overlap check compares neighbours, Release deletes from the front, and the
  // last entry becomes the segment written to.
  std::sort(files.begin(), files.end());
  std::vector<uint8_t> buffer;
  for (const auto& [first, path] : files) {
    FileHandle fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) throw JournalError(SystemError("cannot open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw JournalError(SystemError("cannot read", path));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t offset = 0, count = 0;
    // Records are checked in chunks; a record never exceeds the largest frame plus its header.
    uint64_t chunk_offset = 0;
    size_t chunk_length = 0;
    while (offset < size) {
      const uint64_t chunk_end = chunk_offset + chunk_length;
      // Refills when a record of the largest size could run past the buffer and the file has more.
      // The read starts at `offset`, not at the old chunk's end, so a record split by that end is
      // loaded whole.
      if (offset + kRecordHeaderSize + kMaxFrameBytes > chunk_end && chunk_end < size) {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(size - offset, kReadChunk + kRecordHeaderSize + kMaxFrameBytes));
        buffer.resize(want);
        const ssize_t got = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0) throw JournalError(SystemError("cannot read", path));
        chunk_offset = offset;
        chunk_length = static_cast<size_t>(got);
      }
      const std::span<const uint8_t> rest(buffer.data() + (offset - chunk_offset),
                                          chunk_length - (offset - chunk_offset));
      const std::optional<size_t> length = ValidRecordAt(rest);
      // The start of a record is known only from the lengths before it, so nothing after the first
      // invalid one can be located.
      if (!length) break;
      offset += *length;
      ++count;
    }
    if (offset < size) {
      open_notes_.push_back("journal segment " + path.string() + ": " +
                            std::to_string(size - offset) +
                            " damaged or incomplete byte(s) after frame " +
                            std::to_string(first + count - 1) + " cut off");
      if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0)
        throw JournalError(SystemError("cannot repair", path));
    }
    if (!segments_.empty()) {
      const SegmentInfo& before = segments_.back().info;
      // After frames 1 to 100, a segment starting at 90 is refused, since a number would name two
      // frames. A gap, such as a start at 120, is accepted, and the reader moves on to 120.
      if (first < before.first + before.count)
        throw JournalError("journal segment " + path.string() + " overlaps " +
                           before.path.string());
    }
    segments_.push_back({SegmentInfo{first, count, offset, path}, 0});
    total_bytes_ += offset;
  }
}

// O_EXCL refuses to reuse an existing file. A Sync in progress holds its own share of the old
// writer, so replacing writer_ here does not close a file while it is being synced. dir_dirty_
// makes the next Sync record the new name.
int FrameJournal::StartSegment(uint64_t first, bool sync_previous) {
  const fs::path path = options_.dir / SegmentName(first);
  FileHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
  if (!fd.valid()) return errno;
  if (sync_previous && writer_) retired_.push_back(writer_);
  writer_ = std::make_shared<FileHandle>(std::move(fd));
  segments_.push_back({SegmentInfo{first, 0, 0, path}, NewSegmentLimit()});
  dir_dirty_ = true;
  return 0;
}

// With a limit of 1000, 900 bytes used and records of 40 bytes, two fit (80) and the third (120)
// does not. Opening may find more bytes than the limit allows; the comparison then gives no room
// instead of an unsigned wraparound.
size_t FrameJournal::RecordsUnderLimit(const RecordBatch& batch, size_t first) const {
  const uint64_t room =
      options_.limit_bytes > total_bytes_ ? options_.limit_bytes - total_bytes_ : 0;
  const size_t from = batch.StartOf(first);
  size_t end = first;
  while (end < batch.Count() && batch.EndOf(end) - from <= room) ++end;
  return end - first;
}

int FrameJournal::WriteRecords(const RecordBatch& batch, size_t first, size_t end, size_t& kept) {
  kept = 0;
  while (first < end) {
    Segment* last = &segments_.back();
    // The records that fit in the segment; a record larger than a segment goes alone into one.
    const size_t from = batch.StartOf(first);
    size_t stop = first;
    while (stop < end && last->info.bytes + (batch.EndOf(stop) - from) <= last->limit) ++stop;
    // With a limit of 100 and 80 bytes used, a record of 30 starts a new segment and is tried
    // again there. If the segment is already empty, the record is written regardless of the limit;
    // otherwise the loop would keep asking for new segments.
    if (stop == first) {
      if (last->info.bytes > 0) {
        if (const int error = StartSegment(last->info.first + last->info.count, true); error != 0)
          return error;
        continue;
      }
      stop = first + 1;
    }
    // Records are written at the end of the complete ones: whatever a failed write left beyond
    // the records it wrote whole is written over by the next record, and cut off now where the
    // disk allows.
    size_t written = 0;
    const int error =
        WriteAllAt(writer_->get(), batch.Bytes().subspan(from, batch.EndOf(stop - 1) - from),
                   last->info.bytes, written);
    // Counts the records that are complete on disk: with ends at 40, 80 and 120 and 100 bytes
    // written, two are kept and `bytes` is 80.
    size_t whole = first;
    while (whole < stop && batch.EndOf(whole) - from <= written) ++whole;
    const uint64_t bytes = whole == first ? 0 : batch.EndOf(whole - 1) - from;
    if (error != 0) {
      [[maybe_unused]] const int cut =
          ::ftruncate(writer_->get(), static_cast<off_t>(last->info.bytes + bytes));
    }
    if (whole > first) {
      last->info.bytes += bytes;
      last->info.count += whole - first;
      total_bytes_ += bytes;
      dirty_ = true;
      // EndSeq reads this without the lock, so it moves only after the records are written whole.
      end_seq_.store(last->info.first + last->info.count);
      kept += whole - first;
      first = whole;
    }
    if (error != 0) return error;
  }
  return 0;
}

// An empty segment is left alone: its successor would start at the same number and so need the
// same file name. The new file is created before the old ones are given up, so segments_ is never
// empty and the new name carries the numbering on across a restart.
bool FrameJournal::RotateReleased(std::vector<fs::path>& gone) {
  const SegmentInfo& last = segments_.back().info;
  if (last.count == 0 || last.first + last.count - 1 > released_) return false;
  if (StartSegment(last.first + last.count, false) != 0) return false;
  // Earlier segments hold lower numbers than the last one, so they are released too.
  while (segments_.size() > 1) {
    total_bytes_ -= segments_.front().info.bytes;
    gone.push_back(segments_.front().info.path);
    segments_.pop_front();
  }
  short_ = false;
  return true;
}

void FrameJournal::Delete(const std::vector<fs::path>& gone) {
  for (const fs::path& path : gone) {
    // A reader may still hold the file open: emptying it first frees its room at once.
    [[maybe_unused]] const int emptied = ::truncate(path.c_str(), 0);
    ::unlink(path.c_str());
  }
}

// A write error clears no_room_ because it says nothing about room: the next append that finds
// none may wait again.
AppendResult FrameJournal::Turned(AppendStatus cause, int error, uint64_t frames) {
  dropped_[static_cast<size_t>(cause)].fetch_add(frames);
  no_room_ = cause != AppendStatus::WriteError;
  return {cause, error};
}

// Goes through AppendBatch as a batch of one, so waiting and counting are the same. A frame the
// batch refuses is counted here, without the lock, which the atomic counter permits.
AppendResult FrameJournal::Append(std::span<const uint8_t> frame) {
  RecordBatch one;
  if (!one.Add(frame, NowMs())) {
    dropped_[static_cast<size_t>(AppendStatus::OverLimit)].fetch_add(1);
    return {AppendStatus::OverLimit, 0};
  }
  const BatchResult result = AppendBatch(one);
  return result.appended == 1 ? AppendResult{} : result.rest;
}

BatchResult FrameJournal::AppendBatch(const RecordBatch& batch) {
  BatchResult result;
  const size_t count = batch.Count();
  if (count == 0) return result;
  const auto room_wait = std::chrono::milliseconds(options_.room_wait_ms);
  std::unique_lock guard(lock_);
  // A steady clock, so that setting the system time neither stretches nor cuts the wait.
  auto deadline = std::chrono::steady_clock::now() + room_wait;
  uint64_t seen_released = released_, seen_freed = freed_;
  size_t& next = result.appended;
  while (next < count) {
    AppendStatus cause = AppendStatus::OverLimit;
    int error = 0;
    short_ = true;  // unless every write succeeds
    if (const size_t fit = RecordsUnderLimit(batch, next); fit > 0) {
      size_t kept = 0;
      error = WriteRecords(batch, next, next + fit, kept);
      next += kept;
      // If 6 of 10 frames fit, these are written and the next round finds room for none, which
      // leads to the wait below for the other 4.
      if (error == 0) continue;  // the rest, if any, is over the limit
      if (!IsNoRoom(error)) {
        result.rest = Turned(AppendStatus::WriteError, error, count - next);
        break;
      }
      cause = AppendStatus::DiskFull;
      // The segment being written may hold only committed frames: its room is free to take.
      std::vector<fs::path> gone;
      // The files are emptied and unlinked while the lock is held, so their room is back before
      // the write is tried again.
      if (RotateReleased(gone)) {
        Delete(gone);
        ++freed_;
        continue;
      }
    }
    // No room: wait while the worker commits and frees some; turn the frames away once it stops
    // making progress. While frames are turned away, the next ones do not wait.
    while (!no_room_) {
      // Progress alone extends the wait; only a freed segment ends it with another try. With 5000
      // ms, a Release after 4 s that deletes nothing moves the deadline to 9 s.
      const bool woken = room_.wait_until(
          guard, deadline, [&] { return freed_ != seen_freed || released_ != seen_released; });
      if (!woken) break;
      deadline = std::chrono::steady_clock::now() + room_wait;
      seen_released = released_;
      if (freed_ != seen_freed) break;
    }
    // Reached with freed_ unchanged when the time ran out or no_room_ was already set. Even then
    // the write was tried first, so frames get in again as soon as there is room.
    if (freed_ == seen_freed) {
      result.rest = Turned(cause, error, count - next);
      break;
    }
    seen_freed = freed_;
  }
  // Cleared only when the whole batch went in; a batch cut short leaves short_ set, which makes
  // Release give up the last segment early.
  if (next == count) no_room_ = short_ = false;
  guard.unlock();
  // Sent after unlocking so the reader does not wake just to wait for the lock, and also for a
  // batch of which only a part was kept.
  if (next > 0) appended_.notify_all();
  return result;
}

uint64_t FrameJournal::FirstSeq() const {
  std::lock_guard guard(lock_);
  return segments_.front().info.first;
}

uint64_t FrameJournal::BytesOnDisk() const {
  std::lock_guard guard(lock_);
  return total_bytes_;
}

void FrameJournal::Release(uint64_t seq) {
  std::vector<fs::path> gone;
  {
    std::lock_guard guard(lock_);
    released_ = std::max(released_, seq);
    while (segments_.size() > 1) {
      const SegmentInfo& front = segments_.front().info;
      // A segment holding frames 1 to 100 stays at `seq` 99 and goes at 100.
      if (front.count > 0 && front.first + front.count - 1 > seq) break;
      total_bytes_ -= front.bytes;
      gone.push_back(front.path);
      segments_.pop_front();
    }
    // The segment being written goes once every frame in it is committed and it is worth a new
    // file, or at once while the disk is short of room.
    const Segment& last = segments_.back();
    // A segment with a 64 MiB limit is replaced from 16 MiB on, which avoids creating and deleting
    // a file for every few frames.
    if (last.info.bytes >= last.limit / 4 || short_) RotateReleased(gone);
  }
  if (!gone.empty()) {
    // freed_ rises after the files are gone; the other way round, a waiting append could try again
    // before the disk has the room.
    Delete(gone);
    std::lock_guard guard(lock_);
    ++freed_;
  }
  // Sent even when nothing was deleted, because a higher released_ alone extends the deadline of
  // waiting appends.
  room_.notify_all();
}

void FrameJournal::Sync() {
  // A second caller waits here for the running Sync to end, so it does not return while frames it
  // asked for are still being written out.
  std::lock_guard run(sync_run_lock_);
  std::shared_ptr<FileHandle> writer;
  std::vector<std::shared_ptr<FileHandle>> retired;
  bool dir = false;
  uint64_t end = 0;
  {
    std::lock_guard guard(lock_);
    // The end and the handles are taken in one locked step: frames below `end` are in these files
    // or were handled by an earlier round, and later appends set dirty_ again.
    end = end_seq_.load();
    if (dirty_) writer = writer_;
    dirty_ = false;
    retired.swap(retired_);
    dir = std::exchange(dir_dirty_, false);
  }
  // Full segments go first and the current one last, so older frames are sent to disk ahead of
  // newer ones.
  for (const auto& file : retired) ::fdatasync(file->get());
  if (dir) SyncDirectory(options_.dir);
  if (writer) ::fdatasync(writer->get());
  durable_end_.store(std::max(durable_end_.load(), end));
}

void FrameJournal::SyncThrough(uint64_t seq) {
  // durable_end_ is exclusive: at 50 it covers frames up to 49, so `seq` 49 returns at once and 50
  // calls Sync.
  if (durable_end_.load() <= seq) Sync();
}

void FrameJournal::SyncLoop() {
  std::unique_lock guard(sync_lock_);
  while (!stopping_) {
    // At least 1 ms, so that a sync_ms of 0 does not keep the thread spinning. The lock is dropped
    // during Sync, so the destructor can set stopping_ without waiting for the disk.
    sync_wake_.wait_for(guard, std::chrono::milliseconds(std::max<uint32_t>(1, options_.sync_ms)));
    if (stopping_) break;
    guard.unlock();
    Sync();
    guard.lock();
  }
}

// An Interrupt that comes just before the call is not lost: the flag stays set until a WaitFor
// consumes it. The result depends on the frame alone, so an interrupted wait may still return
// true.
bool FrameJournal::WaitFor(uint64_t seq, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  appended_.wait_for(guard, timeout, [&] { return end_seq_.load() > seq || interrupted_; });
  interrupted_ = false;
  return end_seq_.load() > seq;
}

void FrameJournal::Interrupt() {
  {
    std::lock_guard guard(lock_);
    interrupted_ = true;
  }
  appended_.notify_all();
}

// With segments 1 to 100 and 101 to 150, `seq` 120 skips the first (101 is not above 120) and gets
// the second (151 is). Returns a copy, since Release may remove the entry once the lock is
// dropped.
std::optional<SegmentInfo> FrameJournal::SegmentFor(uint64_t seq) const {
  std::lock_guard guard(lock_);
  for (const Segment& s : segments_) {
    if (s.info.first + s.info.count > seq) return s.info;
  }
  return std::nullopt;
}

void JournalReader::Seek(uint64_t seq) {
  // Forward, Read goes on from where it is in the open segment (the monitor seeks to the oldest
  // waiting frame ten times a second: starting over would read the segment from its start).
  const bool forward = seq >= next_seq_;
  next_seq_ = seq;
  if (forward) return;
  // No segment starts at 0, so the next Read opens its file anew.
  segment_first_ = 0;
  file_ = FileHandle();
  buffer_length_ = 0;
}

// `limit` is the segment's count of complete bytes, not the file size, so a record still being
// written is not touched. The buffer is reloaded from `offset`, and a `need` above the usual chunk
// enlarges the read. Reloading overwrites the bytes that an earlier Frame points to.
bool JournalReader::Fill(uint64_t offset, size_t need, uint64_t limit) {
  if (offset >= buffer_offset_ && offset + need <= buffer_offset_ + buffer_length_) return true;
  if (offset + need > limit) return false;
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(limit - offset, std::max(need, kReadChunk)));
  if (buffer_.size() < want) buffer_.resize(want);
  const ssize_t got = ::pread(file_.get(), buffer_.data(), want, static_cast<off_t>(offset));
  buffer_offset_ = offset;
  // A failed read empties the buffer, so stale bytes are not taken for the new offset.
  buffer_length_ = got > 0 ? static_cast<size_t>(got) : 0;
  return buffer_length_ >= need;
}

std::optional<JournalReader::Frame> JournalReader::Read() {
  const std::optional<SegmentInfo> segment = journal_.SegmentFor(next_seq_);
  if (!segment) return std::nullopt;
  if (segment->first > next_seq_) next_seq_ = segment->first;  // frames before it are gone
  if (segment_first_ != segment->first || !file_.valid()) {
    file_ = FileHandle(::open(segment->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file_.valid()) return std::nullopt;
    segment_first_ = segment->first;
    offset_ = 0;
    cursor_seq_ = segment->first;
    buffer_length_ = 0;
  }
  if (cursor_seq_ > next_seq_) {  // sought backwards within the segment
    offset_ = 0;
    cursor_seq_ = segment->first;
  }
  while (true) {
    // Returning here leaves offset_ and cursor_seq_ as they are, so a later Read resumes at the
    // same record once more has been appended.
    if (!Fill(offset_, kRecordHeaderSize, segment->bytes)) return std::nullopt;
    const RecordHeader header = DecodeHeader(buffer_.data() + (offset_ - buffer_offset_));
    const size_t record = kRecordHeaderSize + header.length;
    if (!Fill(offset_, record, segment->bytes)) return std::nullopt;
    const uint64_t at = offset_;
    offset_ += record;
    // Records before the wanted one are passed over by their length: with cursor_seq_ 101 and
    // next_seq_ 105, four are skipped and the fifth is returned.
    if (cursor_seq_++ < next_seq_) continue;
    Frame frame;
    frame.seq = next_seq_++;
    frame.appended_ms = header.appended_ms;
    // Computed after the last Fill, which may have moved buffer_offset_ or reallocated the buffer.
    frame.bytes = std::span<const uint8_t>(
        buffer_.data() + (at - buffer_offset_) + kRecordHeaderSize, header.length);
    return frame;
  }
}

}  // namespace tracer::journal

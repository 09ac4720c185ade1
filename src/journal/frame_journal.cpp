#include "journal/frame_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include "journal/segment_record.h"

namespace tracer::journal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSegmentSuffix = ".seg";
constexpr const char* kIdFile = "journal.id";
constexpr size_t kReadChunk = 1u << 20;

std::string SystemError(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

std::string SegmentName(uint64_t first) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(first));
  return std::string(name) + kSegmentSuffix;
}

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

void SyncDirectory(const fs::path& dir) {
  FileHandle d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.valid()) ::fsync(d.get());
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FrameJournal::FrameJournal(JournalOptions options) : options_(std::move(options)) {
  std::error_code ec;
  fs::create_directories(options_.dir, ec);
  if (ec)
    throw JournalError("cannot create the journal folder " + options_.dir.string() + ": " +
                       ec.message());
  if (::access(options_.dir.c_str(), R_OK | W_OK | X_OK) != 0)
    throw JournalError(SystemError("cannot write in the journal folder", options_.dir));
  Scan();
  const fs::path id_path = options_.dir / kIdFile;
  if (segments_.empty() || !fs::exists(id_path)) {
    // A journal without frames starts a numbering of its own.
    id_ = NewId();
    std::ofstream out(id_path, std::ios::trunc);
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
    OpenForAppend(1);
  } else {
    const SegmentInfo& last = segments_.back().info;
    FileHandle fd(::open(last.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd.valid()) throw JournalError(SystemError("cannot open", last.path));
    writer_ = std::make_shared<FileHandle>(std::move(fd));
    end_seq_.store(last.first + last.count);
  }
  SyncDirectory(options_.dir);
  sync_thread_ = std::thread([this] { SyncLoop(); });
}

FrameJournal::~FrameJournal() {
  {
    std::lock_guard guard(sync_lock_);
    stopping_ = true;
  }
  sync_wake_.notify_all();
  if (sync_thread_.joinable()) sync_thread_.join();
  Sync();
}

uint64_t FrameJournal::SegmentLimit() const {
  if (options_.segment_bytes > 0) return options_.segment_bytes;
  return std::clamp<uint64_t>(options_.limit_bytes / 8, 1u << 20, 64u << 20);
}

void FrameJournal::Scan() {
  std::vector<std::pair<uint64_t, fs::path>> files;
  for (const fs::directory_entry& e : fs::directory_iterator(options_.dir)) {
    if (auto first = SegmentFirst(e.path()); first && e.is_regular_file())
      files.emplace_back(*first, e.path());
  }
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
      if (first < before.first + before.count)
        throw JournalError("journal segment " + path.string() + " overlaps " +
                           before.path.string());
    }
    segments_.push_back({SegmentInfo{first, count, offset, path}});
    total_bytes_ += offset;
  }
}

void FrameJournal::OpenForAppend(uint64_t first) {
  const fs::path path = options_.dir / SegmentName(first);
  FileHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640));
  if (!fd.valid()) throw JournalError(SystemError("cannot create", path));
  writer_ = std::make_shared<FileHandle>(std::move(fd));
  segments_.push_back({SegmentInfo{first, 0, 0, path}});
  end_seq_.store(first);
}

bool FrameJournal::Append(std::span<const uint8_t> frame) {
  if (frame.size() > kMaxFrameBytes) {
    dropped_.fetch_add(1);
    return false;
  }
  const size_t record = kRecordHeaderSize + frame.size();
  std::unique_lock guard(lock_);
  if (total_bytes_ + record > options_.limit_bytes) {
    dropped_.fetch_add(1);
    return false;
  }
  SegmentInfo* last = &segments_.back().info;
  if (last->bytes > 0 && last->bytes + record > SegmentLimit()) {
    // The full segment is made durable before frames go on in a new one.
    ::fdatasync(writer_->get());
    try {
      OpenForAppend(last->first + last->count);
      SyncDirectory(options_.dir);
    } catch (const JournalError&) {
      write_failures_.fetch_add(1);
      return false;
    }
    last = &segments_.back().info;
  }
  const int64_t now = NowMs();
  RecordHeader header{static_cast<uint32_t>(frame.size()), RecordCrc(now, frame), now};
  uint8_t head[kRecordHeaderSize];
  EncodeHeader(header, head);
  iovec parts[2] = {{head, sizeof head}, {const_cast<uint8_t*>(frame.data()), frame.size()}};
  const ssize_t written = ::writev(writer_->get(), parts, frame.empty() ? 1 : 2);
  if (written != static_cast<ssize_t>(record)) {
    // A partial record would hide every later one: cut it off again.
    if (written > 0 && ::ftruncate(writer_->get(), static_cast<off_t>(last->bytes)) != 0)
      write_failures_.fetch_add(1);
    write_failures_.fetch_add(1);
    return false;
  }
  last->bytes += record;
  ++last->count;
  total_bytes_ += record;
  dirty_ = true;
  end_seq_.store(last->first + last->count);
  guard.unlock();
  appended_.notify_all();
  return true;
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
    while (segments_.size() > 1) {
      const SegmentInfo& front = segments_.front().info;
      if (front.count > 0 && front.first + front.count - 1 > seq) break;
      total_bytes_ -= front.bytes;
      gone.push_back(front.path);
      segments_.pop_front();
    }
  }
  for (const fs::path& path : gone) ::unlink(path.c_str());
}

void FrameJournal::Sync() {
  std::shared_ptr<FileHandle> writer;
  {
    std::lock_guard guard(lock_);
    if (!dirty_) return;
    dirty_ = false;
    writer = writer_;
  }
  ::fdatasync(writer->get());
}

void FrameJournal::SyncLoop() {
  std::unique_lock guard(sync_lock_);
  while (!stopping_) {
    sync_wake_.wait_for(guard, std::chrono::milliseconds(std::max<uint32_t>(1, options_.sync_ms)));
    if (stopping_) break;
    guard.unlock();
    Sync();
    guard.lock();
  }
}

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

std::optional<SegmentInfo> FrameJournal::SegmentFor(uint64_t seq) const {
  std::lock_guard guard(lock_);
  for (const Segment& s : segments_) {
    if (s.info.first + s.info.count > seq) return s.info;
  }
  return std::nullopt;
}

void JournalReader::Seek(uint64_t seq) {
  next_seq_ = seq;
  segment_first_ = 0;
  file_ = FileHandle();
  buffer_length_ = 0;
}

bool JournalReader::Fill(uint64_t offset, size_t need, uint64_t limit) {
  if (offset >= buffer_offset_ && offset + need <= buffer_offset_ + buffer_length_) return true;
  if (offset + need > limit) return false;
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(limit - offset, std::max(need, kReadChunk)));
  if (buffer_.size() < want) buffer_.resize(want);
  const ssize_t got = ::pread(file_.get(), buffer_.data(), want, static_cast<off_t>(offset));
  buffer_offset_ = offset;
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
    if (!Fill(offset_, kRecordHeaderSize, segment->bytes)) return std::nullopt;
    const RecordHeader header = DecodeHeader(buffer_.data() + (offset_ - buffer_offset_));
    const size_t record = kRecordHeaderSize + header.length;
    if (!Fill(offset_, record, segment->bytes)) return std::nullopt;
    const uint64_t at = offset_;
    offset_ += record;
    if (cursor_seq_++ < next_seq_) continue;
    Frame frame;
    frame.seq = next_seq_++;
    frame.appended_ms = header.appended_ms;
    frame.bytes = std::span<const uint8_t>(
        buffer_.data() + (at - buffer_offset_) + kRecordHeaderSize, header.length);
    return frame;
  }
}

}  // namespace tracer::journal

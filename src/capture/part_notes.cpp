#include "capture/part_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "journal/crc32.h"

namespace tracer {

namespace {

constexpr std::string_view kPrefix = "lane";
constexpr std::string_view kSuffix = ".parts";
constexpr size_t kMaxFile = 1 << 20;  // far more than any number of parts left in limbo

uint32_t CrcOf(std::string_view text) {
  return journal::Crc32(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string LineOf(const PreparedPart& part) {
  const std::string text = std::to_string(part.transaction) + " " + part.database + " " +
                           part.journal_id + " " + std::to_string(part.position);
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", CrcOf(text));
  return text + crc;
}

template <class T>
bool Number(std::string_view text, T& value, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One line without its '\n'; false when it is not a whole, undamaged note.
bool ParseLine(std::string_view line, PreparedPart& part) {
  const size_t last = line.rfind(' ');
  if (last == std::string_view::npos) return false;
  uint32_t crc = 0;
  const std::string_view text = line.substr(0, last);
  if (!Number(line.substr(last + 1), crc, 16) || crc != CrcOf(text)) return false;
  std::string_view fields[4];
  std::string_view rest = text;
  for (size_t i = 0; i < 4; ++i) {
    const size_t blank = i == 3 ? rest.size() : rest.find(' ');
    if (blank == std::string_view::npos) return false;
    fields[i] = rest.substr(0, blank);
    rest.remove_prefix(i == 3 ? blank : blank + 1);
  }
  part.database = std::string(fields[1]);
  part.journal_id = std::string(fields[2]);
  return Number(fields[0], part.transaction) && Number(fields[3], part.position);
}

// The lane number of a notes file's name; 0 for any other file.
size_t LaneOfName(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  size_t lane = 0;
  return Number(name, lane) ? lane : 0;
}

}  // namespace

PartNotes::PartNotes(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
    const size_t lane = LaneOfName(entry.path().filename().string());
    if (lane == 0) continue;
    LaneFile& file = FileOf(lane);
    std::string text(kMaxFile, '\0');
    const ssize_t got = ::pread(file.file.get(), text.data(), text.size(), 0);
    if (got <= 0) continue;
    file.length = static_cast<size_t>(got);
    std::string_view rest(text.data(), file.length);
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      PreparedPart part;
      if (!ParseLine(rest.substr(0, end), part)) break;
      file.parts.push_back(std::move(part));
      rest.remove_prefix(end + 1);
    }
  }
  if (error)
    throw journal::JournalError("cannot read the folder " + dir_.string() + ": " + error.message());
}

std::filesystem::path PartNotes::PathOf(size_t lane) const {
  return dir_ / (std::string(kPrefix) + std::to_string(lane) + std::string(kSuffix));
}

PartNotes::LaneFile& PartNotes::FileOf(size_t lane) {
  std::lock_guard guard(lock_);
  std::unique_ptr<LaneFile>& file = lanes_[lane];
  if (!file) {
    const std::filesystem::path path = PathOf(lane);
    journal::FileHandle handle(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
    if (!handle.valid()) {
      const int error = errno;
      lanes_.erase(lane);
      throw journal::JournalError("cannot open " + path.string() + ": " + std::strerror(error));
    }
    file = std::make_unique<LaneFile>();
    file->file = std::move(handle);
  }
  return *file;
}

std::vector<PreparedPart> PartNotes::Open() const {
  std::lock_guard guard(lock_);
  std::vector<PreparedPart> parts;
  for (const auto& [lane, file] : lanes_) {
    std::lock_guard file_guard(file->lock);
    parts.insert(parts.end(), file->parts.begin(), file->parts.end());
  }
  return parts;
}

bool PartNotes::Note(size_t lane, const PreparedPart& part) {
  LaneFile* file = nullptr;
  try {
    file = &FileOf(lane);
  } catch (const journal::JournalError&) {
    return false;  // errno tells why
  }
  std::lock_guard guard(file->lock);
  file->parts.push_back(part);
  if (Write(*file, true)) return true;
  const int error = errno;
  file->parts.pop_back();  // not noted: the part is not prepared either
  errno = error;
  return false;
}

void PartNotes::Ended(size_t lane, int64_t transaction) {
  LaneFile& file = FileOf(lane);
  std::lock_guard guard(file.lock);
  std::erase_if(file.parts,
                [&](const PreparedPart& part) { return part.transaction == transaction; });
}

void PartNotes::Settled(const std::vector<PreparedPart>& parts) {
  std::lock_guard guard(lock_);
  for (const auto& [lane, file] : lanes_) {
    std::lock_guard file_guard(file->lock);
    const size_t before = file->parts.size();
    std::erase_if(file->parts, [&](const PreparedPart& noted) {
      return std::any_of(parts.begin(), parts.end(), [&](const PreparedPart& ended) {
        return ended.transaction == noted.transaction && ended.database == noted.database;
      });
    });
    // Not synced: a note that outlives the crash of a settled part is found ended again.
    if (file->parts.size() != before) (void)Write(*file, false);
  }
}

bool PartNotes::Write(LaneFile& lane, bool sync) {
  std::string text;
  for (const PreparedPart& part : lane.parts) text += LineOf(part);
  if (text.size() > kMaxFile) {
    errno = EFBIG;
    return false;
  }
  if (!journal::RewriteInPlace(lane.file, text, lane.length)) return false;
  return !sync || ::fdatasync(lane.file.get()) == 0;
}

}  // namespace tracer

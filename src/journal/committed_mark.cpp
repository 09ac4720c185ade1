#include "journal/committed_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tracer::journal {

namespace {

constexpr const char* kMarkFile = "committed.mark";
constexpr size_t kMaxNote = 128;

}  // namespace

// The note is one line, "<journal identity> <frame number>\n", rewritten in place.
CommittedMark::CommittedMark(const std::filesystem::path& dir) : path_(dir / kMarkFile) {
  file_ = FileHandle(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
  if (!file_.valid())
    throw JournalError("cannot open " + path_.string() + ": " + std::strerror(errno));
  char text[kMaxNote];
  const ssize_t got = ::pread(file_.get(), text, sizeof text, 0);
  if (got <= 0) return;
  // Set before parsing, so that Write also cuts off the tail of a note that turned out unreadable.
  length_ = static_cast<size_t>(got);
  const std::string_view note(text, length_);
  const size_t blank = note.find(' ');
  const size_t end = note.find('\n');
  if (blank == std::string_view::npos || end == std::string_view::npos || blank > end) return;
  uint64_t seq = 0;
  const char* first = note.data() + blank + 1;
  const char* last = note.data() + end;
  const auto [ptr, ec] = std::from_chars(first, last, seq);
  // The digits must fill the line up to its end: "ab 57" is taken, "ab 57x" is not.
  if (ec != std::errc() || ptr != last || first == last) return;
  journal_id_ = std::string(note.substr(0, blank));
  seq_ = seq;
}

std::optional<uint64_t> CommittedMark::Last(std::string_view journal_id) const {
  if (!seq_ || journal_id_ != journal_id) return std::nullopt;
  return seq_;
}

bool CommittedMark::Write(std::string_view journal_id, uint64_t seq) {
  if (seq_ == seq && journal_id_ == journal_id) return true;
  const std::string note = std::string(journal_id) + " " + std::to_string(seq) + "\n";
  if (note.size() > kMaxNote) return false;
  if (!RewriteInPlace(file_, note, length_)) return false;
  journal_id_ = std::string(journal_id);
  seq_ = seq;
  return true;
}

}  // namespace tracer::journal

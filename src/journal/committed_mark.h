// The journal's own note of the last frame whose rows a database committed, in the journal folder
// beside the segments. The database keeps its position in the same transaction as its rows, and
// that position wins whenever it has one; this note serves a database that holds none (a new
// database file, or one without the position table), so that frames an earlier database already
// stored are not stored again. It is a hint: written after each commit without a sync, so after a
// crash it may lag one commit behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "journal/frame_journal.h"

namespace tracer::journal {

class CommittedMark {
 public:
  // Opens (or creates) the note in the folder. Throws JournalError naming the file when it
  // cannot be opened for writing.
  explicit CommittedMark(const std::filesystem::path& dir);

  const std::filesystem::path& Path() const { return path_; }
  // The last committed frame noted for the journal with this identity; nothing when the note is
  // empty, unreadable or belongs to another journal.
  std::optional<uint64_t> Last(std::string_view journal_id) const;
  // Notes the last committed frame; false when the write failed.
  bool Write(std::string_view journal_id, uint64_t seq);

 private:
  std::filesystem::path path_;
  FileHandle file_;
  std::string journal_id_;  // of the note as read or last written
  std::optional<uint64_t> seq_;
  size_t length_ = 0;  // bytes of the note in the file
};

}  // namespace tracer::journal

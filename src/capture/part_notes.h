// The side lanes' notes of the parts they prepare, one file per lane in the journal folder
// ("lane<N>.parts", N the connection's number). A lane notes a part, synced to disk, before it
// prepares it, and forgets it once it is committed or rolled back, so after a crash the notes name
// every transaction of this instance that may be left in limbo, with the batch it belongs to.
//
// A file holds one line per part, "<transaction> <database> <journal> <last frame> <crc>\n", and
// is rewritten in place; a line whose CRC does not match (a write torn by the crash) ends what is
// read. The line being written was of a part not yet prepared, so nothing in limbo is lost by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "journal/frame_journal.h"
#include "store/message_store.h"

namespace tracer {

class PartNotes {
 public:
  // Reads the notes every lane left in `dir`. Throws journal::JournalError naming a file that
  // cannot be opened.
  explicit PartNotes(std::filesystem::path dir);

  std::filesystem::path PathOf(size_t lane) const;
  // Every part noted and not known to be ended, of every lane.
  std::vector<PreparedPart> Open() const;
  // A lane's thread, before the part is prepared: the part is on disk when this returns true;
  // false (errno set) when it could not be written.
  bool Note(size_t lane, const PreparedPart& part);
  // A lane's thread: the part was committed or rolled back (dropped from the next write).
  void Ended(size_t lane, int64_t transaction);
  // The settlement found these parts ended: dropped, and every file that held one rewritten.
  void Settled(const std::vector<PreparedPart>& parts);

 private:
  struct LaneFile {
    std::mutex lock;
    journal::FileHandle file;
    std::vector<PreparedPart> parts;
    size_t length = 0;  // bytes in the file
  };
  LaneFile& FileOf(size_t lane);
  // Writes the lane's parts over the file (synced when `sync`); false with errno set.
  static bool Write(LaneFile& lane, bool sync);

  std::filesystem::path dir_;
  mutable std::mutex lock_;  // guards lanes_ (the map, not the files)
  std::map<size_t, std::unique_ptr<LaneFile>> lanes_;
};

}  // namespace tracer

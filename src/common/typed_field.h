// Typed field values of a message record and the identity of a field.
//
// A record line carries its value typed (an integer, a text, bytes or a point in time) beside the
// "Name=Value" text that tracer-decode, the JSON output and the log show. Its field identity is a
// small integer interned by a FieldNameTable: one table belongs to the record object that the
// decoder fills frame after frame, so every line of the same name gets the same id for the
// lifetime of that record. The store keys its column plans on (table, id): once a field has been
// matched to its column, a later row finds the column by indexing an array with the id, with no
// name rebuilt, upper-cased or looked up. The record gives a line its id when it is read as typed
// lines, by checking the field that followed the previous line in an earlier frame (one
// comparison of the name); a name is hashed and looked up here only when that guess fails. That
// keeps the builders' call sites as they are (names joined per line) and needs no id stored in
// the catalogues, which are shared by several decoders and tools and may be loaded again: an id
// found by name can never point at another field.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracer {

enum class FieldKind : uint8_t {
  Text,     // a text value (as shown)
  Integer,  // a whole number; the text is its decimal form
  Bytes,    // octets; the text is their hexadecimal form
  Time,     // a local point in time as a day number; the text is that day number
};

using FieldId = uint32_t;
inline constexpr FieldId kNoFieldId = UINT32_MAX;

// Interns field names: the same name always gives the same id, ids count up from 0. Each table
// has a serial number of its own (a copy gets a new one), so a user of the ids can tell whether a
// table is the one its ids came from.
class FieldNameTable {
 public:
  FieldNameTable() : serial_(NextSerial()) {}
  FieldNameTable(const FieldNameTable& other) : serial_(NextSerial()) { CopyFrom(other); }
  FieldNameTable& operator=(const FieldNameTable& other) {
    if (this != &other) {
      serial_ = NextSerial();
      CopyFrom(other);
    }
    return *this;
  }

  FieldId Intern(std::string_view name) {
    const auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    const FieldId id = static_cast<FieldId>(names_.size());
    const std::string& kept = names_.emplace_back(name);
    views_.push_back(kept);
    ids_.emplace(std::string_view(kept), id);
    return id;
  }
  std::string_view Name(FieldId id) const { return views_.at(id); }
  size_t Size() const { return names_.size(); }
  uint64_t Serial() const { return serial_; }

 private:
  static uint64_t NextSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
  void CopyFrom(const FieldNameTable& other) {
    names_ = other.names_;
    views_.clear();
    ids_.clear();
    for (size_t i = 0; i < names_.size(); ++i) {
      views_.push_back(names_[i]);
      ids_.emplace(views_.back(), static_cast<FieldId>(i));
    }
  }

  uint64_t serial_;
  std::deque<std::string> names_;        // a deque keeps the strings in place as it grows
  std::vector<std::string_view> views_;  // names_ by id, for quick reading
  std::unordered_map<std::string_view, FieldId> ids_;
};

// One line of a record as the store reads it: the name and the shown value, borrowed from the
// record, and the typed value with the field's id (kNoFieldId for lines from plain text).
struct RecordLine {
  std::string_view Name;
  std::string_view Value;
  FieldKind Kind = FieldKind::Text;
  int64_t Number = 0;  // Integer
  double Days = 0;     // Time
  FieldId Id = kNoFieldId;
};

}  // namespace tracer

// Settings and catalogue INI files with the semantics of a profile reader: section and key names
// compared without regard to case, blanks around keys and values dropped, one pair of enclosing
// quotes removed, the first occurrence of a section or key wins, values cut to 2047 characters,
// sections and keys in file order, a missing or unreadable file reads as empty. Lines may end in
// CR LF or LF; a UTF-8 byte-order mark and ';' comment lines are ignored.
// Writing a key changes only that key's line (or adds one) and keeps every other byte; see
// platform/file_replace.h for how the file is rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracer {

class TIniFile {
 public:
  static constexpr size_t kMaxValueLength = 2047;

  explicit TIniFile(std::string path);

  const std::string& FileName() const { return path_; }
  bool SectionExists(std::string_view section) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // A value that is not an integer (see StrToInt) reads as the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  std::vector<std::string> ReadSection(std::string_view section) const;  // keys in file order
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;
  std::vector<std::string> ReadSections() const;
  // Writes key=value into the section (created at the end when missing) of the file as it is
  // now, under its lock; false when the file cannot be written. The file is replaced atomically
  // (through a symbolic link, its target), keeping its mode and owner (0600 when new).
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
  }

 private:
  struct Entry {
    std::string key;
    std::string value;
    size_t line_begin;  // byte offsets of the line in text_, without its line end
    size_t line_end;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    size_t insert_at;  // offset just after the last non-blank line of the section
  };

  void Parse();
  const Section* FindSection(std::string_view name) const;
  static const Entry* FindEntry(const Section& section, std::string_view key);
  std::string LineEnd() const;

  std::string path_;
  std::string text_;
  std::vector<Section> sections_;
};

}  // namespace tracer

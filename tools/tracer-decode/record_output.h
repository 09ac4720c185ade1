// Printing message records: Name=Value lines with an empty line after each record, one JSON
// object per record and line (keys in record order), or chosen lines as tab-separated columns;
// and the count of records per table.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "decode/message_record.h"

namespace tracer::decode_tool {

void WriteRecordLines(std::ostream& out, const TMessageRecord& record);
void WriteRecordJson(std::ostream& out, const TMessageRecord& record);
// One line: the value of each named line, tab-separated; a name that occurs more than once gives
// its values joined by ','; an absent one an empty column.
void WriteRecordFields(std::ostream& out, const TMessageRecord& record,
                       const std::vector<std::string>& names);

// Records per table ("Table" line; records without one count as "-").
class TTableCounter {
 public:
  void Add(const TMessageRecord& record);
  // "TABLE<TAB>COUNT" lines in name order.
  void Write(std::ostream& out) const;

 private:
  std::map<std::string, uint64_t, std::less<>> counts_;
};
// A JSON string literal; octets 0x80-0xFF are taken as Latin-1 characters.
void WriteJsonString(std::ostream& out, std::string_view text);

}  // namespace tracer::decode_tool

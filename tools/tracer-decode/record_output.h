// Printing message records: Name=Value lines with an empty line after each record, or one JSON
// object per record and line, keys in record order.
#pragma once

#include <ostream>
#include <string_view>

#include "capture/message_record.h"

namespace tracer::decode_tool {

void WriteRecordLines(std::ostream& out, const TMessageRecord& record);
void WriteRecordJson(std::ostream& out, const TMessageRecord& record);
// A JSON string literal; octets 0x80-0xFF are taken as Latin-1 characters.
void WriteJsonString(std::ostream& out, std::string_view text);

}  // namespace tracer::decode_tool

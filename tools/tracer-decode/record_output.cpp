#include "record_output.h"

#include <cstdio>

namespace tracer::decode_tool {

void WriteRecordLines(std::ostream& out, const TMessageRecord& record) {
  for (int i = 0; i < record.Count(); ++i) out << record.Line(i) << '\n';
  out << '\n';
}

void WriteJsonString(std::ostream& out, std::string_view text) {
  out << '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out << escaped;
        } else {
          out << ch;
        }
    }
  }
  out << '"';
}

void WriteRecordJson(std::ostream& out, const TMessageRecord& record) {
  out << '{';
  for (int i = 0; i < record.Count(); ++i) {
    if (i > 0) out << ',';
    WriteJsonString(out, record.Name(i));
    out << ':';
    WriteJsonString(out, record.Value(i));
  }
  out << "}\n";
}

}  // namespace tracer::decode_tool

// The field lines shared by both record builders: "Table", then one "parameter__field" line per
// enabled field of every present parameter; numbers for INTEGER, ENUM and BIT fields, texts for
// the kinds from APPENDIX up to lastTextKind. A field whose octets the value lacks (an octet
// group that its extension bits end early) gives no line. Parameters the catalogue does not know
// give one last line, UnknownParameters.
#pragma once

#include <cstdint>
#include <string>

#include "decode/message_record.h"
#include "model/param_model.h"

namespace tracer::capture_detail {

template <class Packet>
void AddParameterFields(const Packet& packet, uint8_t lastTextKind, TMessageRecord& record) {
  record.AddStrField("Table", packet.GetDescription());
  for (const auto& param : packet.Parameters) {
    if (!param.GetPresent()) continue;
    const std::string& paramName = param.Name();
    const model::OctetLayout layout = param.Layout();
    const int count = param.Fields.Count();
    for (int i = 0; i < count; ++i) {
      const auto field = param.Fields.GetField(i);
      if (!field.Enabled() || !field.Present(layout)) continue;
      const uint8_t kind = field.Kind();
      if (kind <= model::fkBit) {
        record.AddUIntField({paramName, "__", field.Name()}, field.GetValue(layout));
      } else if (kind <= lastTextKind) {
        record.AddStrField({paramName, "__", field.Name()}, field.GetText(layout));
      }
    }
  }
  if (!packet.Parameters.UnknownParameters.empty())
    record.AddStrField("UnknownParameters", packet.Parameters.UnknownParameters);
}

}  // namespace tracer::capture_detail

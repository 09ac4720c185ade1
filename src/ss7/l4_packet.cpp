/*
 * Converts between the packed routing label and its fields, and loads the frames that begin with
 * an SIO and a label. The label is a 32-bit word sent low octet first, and both the loader and the
 * octet builder keep to that order. Test messages load the common head through the base class
 * before their own heading code and pattern.
 */
#include "ss7/l4_packet.h"

#include <cstdio>

#include "common/bit_field.h"

namespace tracer::ss7 {

uint32_t LabelDPC(uint32_t label) {
  return GetBitField(label, 0, 14);
}
uint32_t LabelOPC(uint32_t label) {
  return GetBitField(label, 14, 14);
}
uint32_t LabelSLS(uint32_t label) {
  return GetBitField(label, 28, 4);
}

// Each field is masked before the shift so that an oversized value cannot spill into its
// neighbour. DPC 1, OPC 2 and SLS 3 give 0x30008001, sent as 01 80 00 30.
uint32_t MakeRoutingLabel(uint32_t dpc, uint32_t opc, uint32_t sls) {
  return (dpc & 0x3FFFu) | (opc & 0x3FFFu) << 14 | (sls & 0x0Fu) << 28;
}

// Network indicator 2 and service 5 give 0x85.
uint8_t MakeSIO(uint8_t networkIndicator, uint8_t service) {
  return static_cast<uint8_t>((networkIndicator & 0x03) << 6 | (service & 0x0F));
}

std::array<uint8_t, 5> SioAndLabelOctets(uint8_t sio, uint32_t label) {
  return {sio, static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8),
          static_cast<uint8_t>(label >> 16), static_cast<uint8_t>(label >> 24)};
}

void TCustomPacketL4::Assign(const TCustomPacketL4& source) {
  SIO = source.SIO;
  RoutingLabel = source.RoutingLabel;
}

void TCustomPacketL4::LoadFromStream(TByteStream& stream) {
  if (!stream.ReadByte(SIO)) throw EL4StreamError("Can`t read SIO from stream");
  // Filled from the current label, low octet first, so that a short read changes only the octets
  // it delivers.
  uint8_t label[4] = {static_cast<uint8_t>(RoutingLabel), static_cast<uint8_t>(RoutingLabel >> 8),
                      static_cast<uint8_t>(RoutingLabel >> 16),
                      static_cast<uint8_t>(RoutingLabel >> 24)};
  stream.Read(label, 4);
  RoutingLabel = uint32_t{label[0]} | uint32_t{label[1]} << 8 | uint32_t{label[2]} << 16 |
                 uint32_t{label[3]} << 24;
}

std::string TCustomPacketL4::GetDescription() const {
  return "(SS=" + std::to_string(Subsystem()) + ")";
}

void TTestPacketL4::Assign(const TTestPacketL4& source) {
  HeadingCode = source.HeadingCode;
  TestPattern = source.TestPattern;
  TCustomPacketL4::Assign(source);
}

void TTestPacketL4::LoadFromStream(TByteStream& stream) {
  TCustomPacketL4::LoadFromStream(stream);
  stream.ReadByte(HeadingCode);
  // The pattern length sits in the high nibble, so 0x40 means four octets and 15 is the most;
  // until an octet is read over it, the variable holds the current length.
  uint8_t lengthOctet = static_cast<uint8_t>(TestPattern.size() << 4);
  stream.ReadByte(lengthOctet);
  // Pattern octets that the frame does not supply read as zero.
  TestPattern.assign(lengthOctet >> 4, '\0');
  stream.Read(TestPattern.data(), TestPattern.size());
}

std::string TTestPacketL4::GetDescription() const {
  if (HeadingCode == kHeadingSltm) return "SLTM";
  if (HeadingCode == kHeadingSlta) return "SLTA";
  char text[8];
  std::snprintf(text, sizeof text, "0x%.2X", HeadingCode);
  return text;
}

}  // namespace tracer::ss7

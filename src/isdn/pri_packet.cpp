/*
 * Packs the header octets into one 32-bit number, first octet lowest, and takes the call reference
 * fields out of it by bit position.
 */
#include "isdn/pri_packet.h"

#include "common/bit_field.h"

namespace tracer::isdn {

uint32_t CallRefLength(uint32_t header) {
  return GetBitField(header, 8, 8);
}
uint32_t CallRefFlag(uint32_t header) {
  return GetBitField(header, 23, 1);
}

// Octets 08 02 81 05 give the header 0x05810208: the flag is bit 23, the value is 0x01 << 8 | 0x05
// = 261.
uint32_t CallRefValue(uint32_t header) {
  if (CallRefLength(header) == 1) return GetBitField(header, 16, 7);
  return (GetBitField(header, 16, 7) << 8 | GetBitField(header, 24, 8)) & 0xFFFF;
}

void TCustomPacketPRI::LoadFromStream(TByteStream& stream) {
  uint8_t octets[4];
  if (stream.Read(octets, 4) < 4) throw EPRIStreamError("Can`t read PRI from stream");
  PRIHeader = uint32_t{octets[0]} | uint32_t{octets[1]} << 8 | uint32_t{octets[2]} << 16 |
              uint32_t{octets[3]} << 24;
}

void TCustomPacketPRI::LoadWithoutDiscriminator(TByteStream& stream) {
  uint8_t octets[3];
  if (stream.Read(octets, 3) < 3) throw EPRIStreamError("Can`t read PRI from stream");
  PRIHeader = uint32_t{kQ931Discriminator} | uint32_t{octets[0]} << 8 | uint32_t{octets[1]} << 16 |
              uint32_t{octets[2]} << 24;
}

}  // namespace tracer::isdn

// The first four octets of a Q.931 message on a primary rate interface: protocol discriminator,
// call reference length and a two-octet call reference; and the errors of this layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "model/byte_stream.h"

namespace tracer::isdn {

class EPRIError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EPRIStreamError : public EPRIError {
 public:
  using EPRIError::EPRIError;
};

// The protocol discriminator of Q.931 (header octet 0).
inline constexpr uint8_t kQ931Discriminator = 0x08;

// Header fields of the four octets read little-endian.
uint32_t CallRefLength(uint32_t header);  // octet 1
uint32_t CallRefFlag(uint32_t header);    // bit 7 of octet 2
uint32_t CallRefValue(uint32_t header);   // 0-127 for length 1, else 0-32767

class TCustomItemPRI {
 public:
  virtual ~TCustomItemPRI() = default;
};

class TCustomPacketPRI : public TCustomItemPRI {
 public:
  TCustomPacketPRI() = default;
  TCustomPacketPRI(const TCustomPacketPRI&) = delete;
  TCustomPacketPRI& operator=(const TCustomPacketPRI&) = delete;

  uint32_t PRIHeader = 0;

  void Assign(const TCustomPacketPRI& source) { PRIHeader = source.PRIHeader; }
  // All four octets or EPRIStreamError (the header is then unchanged).
  virtual void LoadFromStream(TByteStream& stream);
  // The three octets after the protocol discriminator, which a short-form frame leaves out: the
  // header gets the Q.931 discriminator in its place. EPRIStreamError as LoadFromStream.
  void LoadWithoutDiscriminator(TByteStream& stream);
  virtual std::string GetDescription() const { return "PRI"; }
};

}  // namespace tracer::isdn

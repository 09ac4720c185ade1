// Level-4 frames: the service information octet and the routing label that every SS7 message
// starts with, the signalling link test messages (SLTM, SLTA) and the errors of this layer.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "model/byte_stream.h"

namespace tracer::ss7 {

class EL4Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EL4StreamError : public EL4Error {
 public:
  using EL4Error::EL4Error;
};

// Routing label fields.
uint32_t LabelDPC(uint32_t label);  // bits 0-13
uint32_t LabelOPC(uint32_t label);  // bits 14-27
uint32_t LabelSLS(uint32_t label);  // bits 28-31

// The other way: a routing label of its fields (each cut to its width), and the SIO of a network
// indicator (its two high bits; the spare bits 0) and a service indicator.
uint32_t MakeRoutingLabel(uint32_t dpc, uint32_t opc, uint32_t sls);
uint8_t MakeSIO(uint8_t networkIndicator, uint8_t service);
// The five octets that open an SS7 message: the SIO and the label, little-endian.
std::array<uint8_t, 5> SioAndLabelOctets(uint8_t sio, uint32_t label);

class TCustomItemL4 {
 public:
  virtual ~TCustomItemL4() = default;
};

class TCustomPacketL4 : public TCustomItemL4 {
 public:
  TCustomPacketL4() = default;
  TCustomPacketL4(const TCustomPacketL4&) = delete;
  TCustomPacketL4& operator=(const TCustomPacketL4&) = delete;

  uint8_t SIO = 0x05;
  uint32_t RoutingLabel = 0;  // the four label octets read little-endian

  uint8_t Subsystem() const { return SIO & 0x0F; }
  void SetSubsystem(uint8_t value) { SIO = static_cast<uint8_t>((SIO & 0xF0) | (value & 0x0F)); }
  uint8_t SubService() const { return SIO >> 4; }
  void SetSubService(uint8_t value) {
    SIO = static_cast<uint8_t>((SIO & 0x0F) | ((value & 0x0F) << 4));
  }

  void Assign(const TCustomPacketL4& source);

  // Reads the SIO (EL4StreamError when missing) and the label; label octets that the frame does
  // not supply keep their earlier values.
  virtual void LoadFromStream(TByteStream& stream);
  virtual std::string GetDescription() const;  // "(SS=5)"
};

// Heading codes of the link test messages.
inline constexpr uint8_t kHeadingSltm = 0x11;
inline constexpr uint8_t kHeadingSlta = 0x21;

// Signalling link test message: heading code, pattern length nibble, pattern.
class TTestPacketL4 : public TCustomPacketL4 {
 public:
  uint8_t HeadingCode = 0;
  std::string TestPattern;  // octets, one per character

  void Assign(const TTestPacketL4& source);
  void LoadFromStream(TByteStream& stream) override;
  std::string GetDescription() const override;  // "SLTM", "SLTA" or "0x12"
};

}  // namespace tracer::ss7

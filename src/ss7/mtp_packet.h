// MTP level-3 signalling network management messages: the heading code after the routing label
// selects one of 27 message classes, each with a body of 0, 1 or 2 octets and a short description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ss7/l4_packet.h"

namespace tracer::ss7 {

class TMtpPacket : public TCustomPacketL4 {
 public:
  TMtpPacket() { SIO = 0x00; }

  uint8_t HeadingCode = 0;
  std::vector<uint8_t> Body;  // its length is fixed by the message class

  uint8_t BodyByte(size_t index) const { return index < Body.size() ? Body[index] : 0; }
  uint32_t BodyWord(size_t offset) const { return BodyByte(offset) + 256u * BodyByte(offset + 1); }

  void LoadFromStream(TByteStream& stream) override;
  std::string GetDescription() const override;     // "TFP", a group text, or "$27"
  virtual std::string GetFullDescription() const;  // "TFP (Destination=1000)"
  virtual std::string GetDetails() const { return {}; }

 protected:
  TMtpPacket(uint8_t headingCode, size_t bodyLength) : TMtpPacket() {
    HeadingCode = headingCode;
    Body.assign(bodyLength, 0);
  }
};

enum class MtpDetail { None, FSN, CbCode, Destination, Identity };

// One management message class: its heading code, body length and detail text.
template <uint8_t Code, size_t BodyLength, MtpDetail Detail>
class TMtpMessage final : public TMtpPacket {
 public:
  static constexpr uint8_t kHeadingCode = Code;
  TMtpMessage() : TMtpPacket(Code, BodyLength) {}
  std::string GetDetails() const override {
    switch (Detail) {
      case MtpDetail::FSN:
        return "FSN=" + std::to_string(BodyByte(0));
      case MtpDetail::CbCode:
        return "CbCode=" + std::to_string(BodyByte(0));
      case MtpDetail::Destination:
        return "Destination=" + std::to_string(BodyWord(0));
      case MtpDetail::Identity:
        return "Identity=" + std::to_string(BodyWord(0));
      default:
        return {};
    }
  }
};

using TMtpPacket_COO = TMtpMessage<0x11, 1, MtpDetail::FSN>;
using TMtpPacket_COA = TMtpMessage<0x21, 1, MtpDetail::FSN>;
using TMtpPacket_CBD = TMtpMessage<0x51, 1, MtpDetail::CbCode>;
using TMtpPacket_CBA = TMtpMessage<0x61, 1, MtpDetail::CbCode>;
using TMtpPacket_ECO = TMtpMessage<0x12, 0, MtpDetail::None>;
using TMtpPacket_ECA = TMtpMessage<0x22, 0, MtpDetail::None>;
using TMtpPacket_RCT = TMtpMessage<0x13, 0, MtpDetail::None>;
using TMtpPacket_TFC = TMtpMessage<0x23, 2, MtpDetail::Destination>;
using TMtpPacket_TFP = TMtpMessage<0x14, 2, MtpDetail::Destination>;
using TMtpPacket_TFR = TMtpMessage<0x34, 2, MtpDetail::Destination>;
using TMtpPacket_TFA = TMtpMessage<0x54, 2, MtpDetail::Destination>;
using TMtpPacket_RST = TMtpMessage<0x15, 2, MtpDetail::Destination>;
using TMtpPacket_RSR = TMtpMessage<0x25, 2, MtpDetail::Destination>;
using TMtpPacket_LIN = TMtpMessage<0x16, 0, MtpDetail::None>;
using TMtpPacket_LUN = TMtpMessage<0x26, 0, MtpDetail::None>;
using TMtpPacket_LIA = TMtpMessage<0x36, 0, MtpDetail::None>;
using TMtpPacket_LUA = TMtpMessage<0x46, 0, MtpDetail::None>;
using TMtpPacket_LID = TMtpMessage<0x56, 0, MtpDetail::None>;
using TMtpPacket_LFU = TMtpMessage<0x66, 0, MtpDetail::None>;
using TMtpPacket_LLT = TMtpMessage<0x76, 0, MtpDetail::None>;
using TMtpPacket_LRT = TMtpMessage<0x86, 0, MtpDetail::None>;
using TMtpPacket_TRA = TMtpMessage<0x17, 0, MtpDetail::None>;
using TMtpPacket_DLC = TMtpMessage<0x18, 2, MtpDetail::Identity>;
using TMtpPacket_CSS = TMtpMessage<0x28, 0, MtpDetail::None>;
using TMtpPacket_CNS = TMtpMessage<0x38, 0, MtpDetail::None>;
using TMtpPacket_CNP = TMtpMessage<0x48, 0, MtpDetail::None>;
using TMtpPacket_UPU = TMtpMessage<0x1A, 0, MtpDetail::None>;

// A new packet of the class that fits the heading code, loaded from the stream (positioned at
// the SIO); any other heading code gives a plain TMtpPacket without body.
std::unique_ptr<TMtpPacket> CreateMtpPacket(TByteStream& stream);

}  // namespace tracer::ss7

/*
 * Turns signalling network management frames into packet objects and describes them. Two tables
 * keyed by the heading code drive this: one gives the short text, the other the class to create,
 * whose constructor fixes the body length. The factory reads the frame twice, first to learn the
 * heading code and then to fill the object chosen by it.
 */
#include "ss7/mtp_packet.h"

#include <cstdio>

namespace tracer::ss7 {

namespace {

struct MtpText {
  uint8_t code;
  const char* text;
};

constexpr MtpText kTexts[] = {
    {0x11, "COO"},
    {0x21, "COA"},
    {0x51, "CBD"},
    {0x61, "CBA"},
    {0x12, "ECO"},
    {0x22, "ECA"},
    {0x13, "RCT"},
    {0x23, "TFC"},
    {0x14, "TFP"},
    {0x34, "TFR"},
    {0x54, "TFA"},
    {0x15, "RST"},
    {0x25, "RSR"},
    {0x16, "LIN"},
    {0x26, "LUN"},
    {0x36, "LIA"},
    {0x46, "LUA"},
    {0x56, "LID"},
    {0x66, "LFU"},
    {0x76, "LLT"},
    {0x86, "LRT"},
    {0x17, "TRA"},
    {0x18, "DLC"},
    {0x28, "CSS"},
    {0x38, "CNS"},
    {0x48, "CNP"},
    {0x1A, "UPU"},
    // message groups
    {0x01, "CHM"},
    {0x02, "ECM"},
    {0x03, "FCM"},
    {0x04, "TFM"},
    {0x05, "RSM"},
    {0x06, "MIM"},
    {0x07, "TRM"},
    {0x08, "DLM"},
    {0x0A, "UFC"},
};

template <class T>
std::unique_ptr<TMtpPacket> Make() {
  return std::make_unique<T>();
}

using Maker = std::unique_ptr<TMtpPacket> (*)();

struct MtpClass {
  uint8_t code;
  Maker make;
};

// Takes the code from the class itself, so a table row cannot pair a class with a foreign heading
// code.
template <class T>
constexpr MtpClass Entry() {
  return {T::kHeadingCode, &Make<T>};
}

constexpr MtpClass kClasses[] = {
    Entry<TMtpPacket_COO>(), Entry<TMtpPacket_COA>(), Entry<TMtpPacket_CBD>(),
    Entry<TMtpPacket_CBA>(), Entry<TMtpPacket_ECO>(), Entry<TMtpPacket_ECA>(),
    Entry<TMtpPacket_RCT>(), Entry<TMtpPacket_TFC>(), Entry<TMtpPacket_TFP>(),
    Entry<TMtpPacket_TFR>(), Entry<TMtpPacket_TFA>(), Entry<TMtpPacket_RST>(),
    Entry<TMtpPacket_RSR>(), Entry<TMtpPacket_LIN>(), Entry<TMtpPacket_LUN>(),
    Entry<TMtpPacket_LIA>(), Entry<TMtpPacket_LUA>(), Entry<TMtpPacket_LID>(),
    Entry<TMtpPacket_LFU>(), Entry<TMtpPacket_LLT>(), Entry<TMtpPacket_LRT>(),
    Entry<TMtpPacket_TRA>(), Entry<TMtpPacket_DLC>(), Entry<TMtpPacket_CSS>(),
    Entry<TMtpPacket_CNS>(), Entry<TMtpPacket_CNP>(), Entry<TMtpPacket_UPU>(),
};

}  // namespace

void TMtpPacket::LoadFromStream(TByteStream& stream) {
  TCustomPacketL4::LoadFromStream(stream);
  stream.ReadByte(HeadingCode);
  // The body already has its class's length, and that decides how much is read; octets after it
  // stay in the stream.
  if (!Body.empty()) stream.Read(Body.data(), Body.size());
}

// Unlisted codes appear in hexadecimal, 0x27 as "$27".
std::string TMtpPacket::GetDescription() const {
  for (const MtpText& t : kTexts) {
    if (t.code == HeadingCode) return t.text;
  }
  char text[8];
  std::snprintf(text, sizeof text, "$%.2X", HeadingCode);
  return text;
}

// A TFP with body octets E8 03 reads 232 + 3 * 256 and gives "TFP (Destination=1000)"; without
// details no brackets are added.
std::string TMtpPacket::GetFullDescription() const {
  const std::string details = GetDetails();
  return details.empty() ? GetDescription() : GetDescription() + " (" + details + ")";
}

std::unique_ptr<TMtpPacket> CreateMtpPacket(TByteStream& stream) {
  const size_t start = stream.Position();
  uint8_t code;
  {
    // The probe has no body, so it reads just the SIO, label and heading code. Without a heading
    // code it stays at 0, which no class has, and a plain packet results.
    TMtpPacket probe;
    probe.LoadFromStream(stream);
    code = probe.HeadingCode;
  }
  std::unique_ptr<TMtpPacket> packet;
  for (const MtpClass& c : kClasses) {
    if (c.code == code) {
      packet = c.make();
      break;
    }
  }
  if (!packet) packet = std::make_unique<TMtpPacket>();
  // The packet loads the whole frame itself, so the stream must return to the SIO first.
  stream.SetPosition(start);
  packet->LoadFromStream(stream);
  return packet;
}

}  // namespace tracer::ss7

// Message templates of a catalogue, shared by the SS7 and ISDN twins: one template per
// Messages.ini entry, looked up by message type code; every decode works on a fresh copy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/catalogue_reader.h"

namespace tracer::model {

// A message template: a packet of the twin's class with its catalogue position.
template <class Packet>
class BasicStaticPacket : public Packet {
 public:
  BasicStaticPacket(int32_t code, int32_t index) : Index(index) {
    this->MessageType = static_cast<uint8_t>(code);
  }
  int32_t Index;
  std::unique_ptr<Packet> CreateInstance() const {
    auto packet = std::make_unique<Packet>();
    packet->Assign(*this);
    return packet;
  }
};

template <class Packet>
class BasicStaticPackets {
 public:
  using StaticPacket = BasicStaticPacket<Packet>;

  // Reads Messages.ini; the parameters named in `lists` come from `parameters`, which must be
  // loaded.
  template <class StaticParameters>
  BasicStaticPackets(const std::string& messagesPath, std::span<const ParameterList> lists,
                     const StaticParameters& parameters) {
    byCode_.fill(-1);
    ReadMessageEntries(messagesPath, lists, [&](const MessageEntry& entry) {
      const int index = static_cast<int>(items_.size());
      StaticPacket& packet =
          *items_.emplace_back(std::make_unique<StaticPacket>(entry.Code, index));
      packet.Name = entry.Name;
      packet.Caption = entry.Caption;
      AddListedParameters(entry, messagesPath, [&](const std::string& name, bool mandatory) {
        parameters.AddParameterByName(packet.Parameters, name, mandatory);
      });
      packet.Parameters.Freeze();
      if (byCode_[packet.MessageType] < 0) byCode_[packet.MessageType] = index;
    });
  }
  BasicStaticPackets(const BasicStaticPackets&) = delete;
  BasicStaticPackets& operator=(const BasicStaticPackets&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const StaticPacket& GetPacket(int index) const { return *items_.at(static_cast<size_t>(index)); }
  // A fresh copy of the first template with that message type; none when no template has it.
  std::unique_ptr<Packet> FindPacket(uint8_t code) const {
    const int index = byCode_[code];
    if (index < 0) return nullptr;
    return items_[static_cast<size_t>(index)]->CreateInstance();
  }

 private:
  std::vector<std::unique_ptr<StaticPacket>> items_;
  std::array<int, 256> byCode_;  // index of the first template per code, -1 when none
};

}  // namespace tracer::model

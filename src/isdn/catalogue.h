// The ISDN message catalogue: information element definitions (Parameters.ini with its
// [Captions], one definition file per element) and message templates (Messages.ini with the
// lists F, M and O), loaded once at start-up and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "isdn/q931_packet.h"
#include "ss7/static_packets.h"

namespace tracer::isdn {

class TStaticParameter : public TCustomParameter {
 public:
  explicit TStaticParameter(int32_t code) : TCustomParameter(false, static_cast<uint8_t>(code)) {}
  TStaticParameter(TStaticParameter&&) noexcept = default;

  virtual void LoadDefinition(const std::string& path);
  TCustomParameter& CreateInstance(TParameterCollection& collection, bool mandatory) const;
};

class TStaticParameters {
 public:
  explicit TStaticParameters(const std::string& parametersPath);
  TStaticParameters(const TStaticParameters&) = delete;
  TStaticParameters& operator=(const TStaticParameters&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const TStaticParameter& GetStaticParameter(int index) const { return items_.at(static_cast<size_t>(index)); }
  TCustomParameter* AddParameterByName(TParameterCollection& collection, std::string_view name,
                                       bool mandatory) const;

 private:
  std::vector<TStaticParameter> items_;
  std::unordered_map<std::string, size_t> byName_;
};

using TStaticPacket = model::BasicStaticPacket<TCustomQ931Packet>;

class TStaticPackets : public model::BasicStaticPackets<TCustomQ931Packet> {
 public:
  // Needs ISDNStaticParameters loaded.
  explicit TStaticPackets(const std::string& messagesPath);
};

extern std::unique_ptr<TStaticParameters> ISDNStaticParameters;
extern std::unique_ptr<TStaticPackets> ISDNStaticPackets;

void LoadISDNCatalogue(std::string_view directory);
void FreeISDNCatalogue();

}  // namespace tracer::isdn

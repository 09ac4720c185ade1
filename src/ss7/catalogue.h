// The SS7 message catalogue: parameter definitions (Parameters.ini and one definition file per
// parameter), message templates (Messages.ini) and the level-2 tables (L2-L3.ini), loaded once
// at start-up and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ss7/isup_packet.h"
#include "ss7/static_packets.h"

namespace tracer::ss7 {

class EStaticPacketLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parameter definition read from its definition file.
class TStaticParameter : public TCustomParameter {
 public:
  explicit TStaticParameter(int32_t code) : TCustomParameter(false, static_cast<uint8_t>(code)) {}
  TStaticParameter(TStaticParameter&&) noexcept = default;

  virtual void LoadDefinition(const std::string& path);
  // A plain parameter in the collection, assigned from this definition, with its default value.
  TCustomParameter& CreateInstance(TParameterCollection& collection, bool mandatory) const;
};

class TStaticParameters {
 public:
  explicit TStaticParameters(const std::string& parametersPath);
  TStaticParameters(const TStaticParameters&) = delete;
  TStaticParameters& operator=(const TStaticParameters&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const TStaticParameter& GetStaticParameter(int index) const { return items_.at(static_cast<size_t>(index)); }
  // The instance made from the first definition with exactly that name; none when there is none.
  TCustomParameter* AddParameterByName(TParameterCollection& collection, std::string_view name,
                                       bool mandatory) const;

 private:
  std::vector<TStaticParameter> items_;
  std::unordered_map<std::string, size_t> byName_;  // first definition of each name
};

using TStaticPacket = model::BasicStaticPacket<TCustomIsupPacket>;

class TStaticPackets : public model::BasicStaticPackets<TCustomIsupPacket> {
 public:
  // Needs StaticParameters loaded.
  explicit TStaticPackets(const std::string& messagesPath);
};

struct TRegMessageL2 {
  uint8_t Code = 0;
  std::string Name;
  uint8_t Number = 0;
};
using TRegMessagesL2 = std::vector<TRegMessageL2>;

extern std::unique_ptr<TStaticParameters> StaticParameters;
extern std::unique_ptr<TStaticPackets> StaticPackets;
extern TRegMessagesL2 RegMessagesIn;
extern TRegMessagesL2 RegMessagesOut;
extern uint8_t L2StartCode;
extern uint8_t InServiceCode;
extern uint8_t InMSUCode;
extern uint8_t OutMSUCode;

// Loads the catalogue from a directory ending in a path separator; raises the first error met
// (and then leaves no catalogue behind).
void LoadSS7Catalogue(std::string_view directory);
void FreeSS7Catalogue();

}  // namespace tracer::ss7

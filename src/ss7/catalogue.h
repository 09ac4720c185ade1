// The SS7 message catalogue: parameter definitions (Parameters.ini and one definition file per
// parameter), message templates (Messages.ini) and the level-2 tables (L2-L3.ini), loaded once
// into a Catalogue object and only read afterwards; whoever decodes is handed the object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalogue_lint.h"
#include "model/static_packets.h"
#include "model/static_parameters.h"
#include "ss7/isup_packet.h"

namespace tracer::ss7 {

class EStaticPacketLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TStaticParameter = model::BasicStaticParameter<TCustomParameter, TParameterCollection>;
using TStaticParameters = model::BasicStaticParameters<TCustomParameter, TParameterCollection>;

using TStaticPacket = model::BasicStaticPacket<TCustomIsupPacket>;

// Messages.ini lists: F and V mandatory (the parameter's Type picks the part), O optional.
inline constexpr model::ParameterList kMessageLists[] = {{"F", true}, {"V", true}, {"O", false}};
inline constexpr model::CatalogueFlavour kSs7Flavour{kMessageLists, false};

class TStaticPackets : public model::BasicStaticPackets<TCustomIsupPacket> {
 public:
  // The parameters of every template come from `parameters`.
  TStaticPackets(const std::string& messagesPath, const TStaticParameters& parameters);
};

struct TRegMessageL2 {
  uint8_t Code = 0;
  std::string Name;
  uint8_t Number = 0;
};
using TRegMessagesL2 = std::vector<TRegMessageL2>;

// The level-2 tables of L2-L3.ini, with their defaults for keys the file lacks.
struct TLevel2Tables {
  uint8_t L2StartCode = 4;
  uint8_t InServiceCode = 5;
  TRegMessagesL2 RegMessagesIn;
  TRegMessagesL2 RegMessagesOut;
  uint8_t InMSUCode = 2;
  uint8_t OutMSUCode = 2;
};

class Catalogue {
 public:
  // Loads the catalogue from a directory ending in a path separator; throws the first error met.
  explicit Catalogue(std::string_view directory);

  const TStaticParameters& Parameters() const { return *parameters_; }
  const TStaticPackets& Packets() const { return *packets_; }
  const TLevel2Tables& Level2() const { return level2_; }

 private:
  std::unique_ptr<TStaticParameters> parameters_;
  std::unique_ptr<TStaticPackets> packets_;
  TLevel2Tables level2_;
};

}  // namespace tracer::ss7

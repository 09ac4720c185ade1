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

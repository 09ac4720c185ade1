// The ISDN message catalogue: information element definitions (Parameters.ini with its
// [Captions], one definition file per element) and message templates (Messages.ini with the
// lists F, M and O), loaded once into a Catalogue object and only read afterwards; whoever
// decodes is handed the object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isdn/q931_packet.h"
#include "model/catalogue_lint.h"
#include "model/static_packets.h"
#include "model/static_parameters.h"

namespace tracer::isdn {

using TStaticParameter = model::BasicStaticParameter<TCustomParameter, TParameterCollection>;
using TStaticParameters = model::BasicStaticParameters<TCustomParameter, TParameterCollection>;

using TStaticPacket = model::BasicStaticPacket<TCustomQ931Packet>;

// Messages.ini lists: F, M and O differ only in their place in the list: every element is optional.
inline constexpr model::ParameterList kMessageLists[] = {{"F", false}, {"M", false}, {"O", false}};
inline constexpr model::CatalogueFlavour kIsdnFlavour{kMessageLists, true};

class TStaticPackets : public model::BasicStaticPackets<TCustomQ931Packet> {
 public:
  // The elements of every template come from `parameters`.
  TStaticPackets(const std::string& messagesPath, const TStaticParameters& parameters);
};

class Catalogue {
 public:
  // Loads the catalogue from a directory ending in a path separator; throws the first error met.
  explicit Catalogue(std::string_view directory);

  const TStaticParameters& Parameters() const { return *parameters_; }
  const TStaticPackets& Packets() const { return *packets_; }

 private:
  std::unique_ptr<TStaticParameters> parameters_;
  std::unique_ptr<TStaticPackets> packets_;
};

}  // namespace tracer::isdn

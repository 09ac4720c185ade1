// The ISDN message catalogue: information element definitions (Parameters.ini with its
// [Captions], one definition file per element) and message templates (Messages.ini with the
// lists F, M and O), loaded once at start-up and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isdn/q931_packet.h"
#include "model/static_packets.h"
#include "model/static_parameters.h"

namespace tracer::isdn {

using TStaticParameter = model::BasicStaticParameter<TCustomParameter, TParameterCollection>;
using TStaticParameters = model::BasicStaticParameters<TCustomParameter, TParameterCollection>;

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

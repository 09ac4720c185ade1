#include "isdn/catalogue.h"

namespace tracer::isdn {

TStaticPackets::TStaticPackets(const std::string& messagesPath, const TStaticParameters& parameters)
    : BasicStaticPackets(messagesPath, kMessageLists, parameters) {}

Catalogue::Catalogue(std::string_view directory) {
  const std::string dir(directory);
  parameters_ = std::make_unique<TStaticParameters>(dir + "Parameters.ini",
                                                    model::CaptionSource::CaptionsSection);
  // Before any template holds a value: a catalogue with lint errors is refused as a whole.
  model::RequireCleanCatalogue(dir, kIsdnFlavour);
  packets_ = std::make_unique<TStaticPackets>(dir + "Messages.ini", *parameters_);
}

}  // namespace tracer::isdn

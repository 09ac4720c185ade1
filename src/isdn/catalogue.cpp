#include "isdn/catalogue.h"

namespace tracer::isdn {

std::unique_ptr<TStaticParameters> ISDNStaticParameters;
std::unique_ptr<TStaticPackets> ISDNStaticPackets;

TStaticPackets::TStaticPackets(const std::string& messagesPath)
    : BasicStaticPackets(messagesPath, kMessageLists, *ISDNStaticParameters) {}

void LoadISDNCatalogue(std::string_view directory) {
  const std::string dir(directory);
  try {
    ISDNStaticParameters = std::make_unique<TStaticParameters>(
        dir + "Parameters.ini", model::CaptionSource::CaptionsSection);
    // Before any template holds a value: a catalogue with lint errors is refused as a whole.
    model::RequireCleanCatalogue(dir, kIsdnFlavour);
    ISDNStaticPackets = std::make_unique<TStaticPackets>(dir + "Messages.ini");
  } catch (...) {
    FreeISDNCatalogue();
    throw;
  }
}

void FreeISDNCatalogue() {
  ISDNStaticPackets.reset();
  ISDNStaticParameters.reset();
}

}  // namespace tracer::isdn

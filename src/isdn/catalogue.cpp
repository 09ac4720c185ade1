#include "isdn/catalogue.h"

namespace tracer::isdn {

std::unique_ptr<TStaticParameters> ISDNStaticParameters;
std::unique_ptr<TStaticPackets> ISDNStaticPackets;

// F, M and O differ only in their place in the list: every element is optional.
TStaticPackets::TStaticPackets(const std::string& messagesPath)
    : BasicStaticPackets(messagesPath, {{"F", false}, {"M", false}, {"O", false}}, *ISDNStaticParameters) {}

void LoadISDNCatalogue(std::string_view directory) {
  const std::string dir(directory);
  try {
    ISDNStaticParameters =
        std::make_unique<TStaticParameters>(dir + "Parameters.ini", model::CaptionSource::CaptionsSection);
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

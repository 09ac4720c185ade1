#include "isdn/catalogue.h"

#include <map>

#include "platform/ini_file.h"
#include "ss7/catalogue_reader.h"

namespace tracer::isdn {

std::unique_ptr<TStaticParameters> ISDNStaticParameters;
std::unique_ptr<TStaticPackets> ISDNStaticPackets;

void TStaticParameter::LoadDefinition(const std::string& path) { model::ReadParameterDefinition(*this, path, true); }

TCustomParameter& TStaticParameter::CreateInstance(TParameterCollection& collection, bool mandatory) const {
  TCustomParameter& instance = collection.Add(mandatory, Code);
  instance.Assign(*this);
  instance.SetDefaults();
  return instance;
}

TStaticParameters::TStaticParameters(const std::string& parametersPath) {
  std::map<std::string, std::string> captions;  // upper-cased name -> caption, first entry wins
  for (const auto& [name, caption] : TIniFile(parametersPath).ReadSectionValues("Captions")) {
    captions.emplace(model::UpperCase(name), caption);
  }
  model::ReadParameterCatalogue(parametersPath, items_, [&](TStaticParameter& definition, const std::string& path) {
    definition.LoadDefinition(path);
    if (definition.Caption() == definition.Name()) {
      const auto it = captions.find(model::UpperCase(definition.Name()));
      definition.SetCaption(it == captions.end() ? std::string() : it->second);
    }
  });
  for (size_t i = 0; i < items_.size(); ++i) byName_.emplace(items_[i].Name(), i);
}

TCustomParameter* TStaticParameters::AddParameterByName(TParameterCollection& collection, std::string_view name,
                                                        bool mandatory) const {
  const auto it = byName_.find(std::string(name));
  if (it == byName_.end()) return nullptr;
  return &items_[it->second].CreateInstance(collection, mandatory);
}

// F, M and O differ only in their place in the list: every element is optional.
TStaticPackets::TStaticPackets(const std::string& messagesPath)
    : BasicStaticPackets(messagesPath, {{"F", false}, {"M", false}, {"O", false}}, *ISDNStaticParameters) {}

void LoadISDNCatalogue(std::string_view directory) {
  const std::string dir(directory);
  try {
    ISDNStaticParameters = std::make_unique<TStaticParameters>(dir + "Parameters.ini");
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

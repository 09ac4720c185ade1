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

std::unique_ptr<TCustomQ931Packet> TStaticPacket::CreateInstance() const {
  auto packet = std::make_unique<TCustomQ931Packet>();
  packet->Assign(*this);
  return packet;
}

TStaticPackets::TStaticPackets(const std::string& messagesPath) {
  byCode_.fill(-1);
  // F, M and O differ only in their place in the list: every element is optional.
  model::ReadMessageEntries(messagesPath, {{"F", false}, {"M", false}, {"O", false}}, [&](const model::MessageEntry& entry) {
    const int index = static_cast<int>(items_.size());
    TStaticPacket& packet = *items_.emplace_back(entry.Code, index).Packet;
    packet.Name = entry.Name;
    packet.Caption = entry.Caption;
    model::AddListedParameters(entry, messagesPath, [&](const std::string& name, bool mandatory) {
      ISDNStaticParameters->AddParameterByName(packet.Parameters, name, mandatory);
    });
    packet.Parameters.Freeze();
    if (byCode_[packet.MessageType] < 0) byCode_[packet.MessageType] = index;
  });
}

std::unique_ptr<TCustomQ931Packet> TStaticPackets::FindPacket(uint8_t code) const {
  const int index = byCode_[code];
  if (index < 0) return nullptr;
  return items_[static_cast<size_t>(index)].Packet->CreateInstance();
}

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

// Parameter definitions of a catalogue, shared by the SS7 and ISDN twins: one definition per
// Parameters.ini entry, read from its definition file; messages get plain copies of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/catalogue_reader.h"
#include "platform/ini_file.h"

namespace tracer::model {

// A parameter definition: a parameter of the twin's class read from its definition file.
template <class Param, class Collection>
class BasicStaticParameter : public Param {
 public:
  explicit BasicStaticParameter(int32_t code) : Param(false, static_cast<uint8_t>(code)) {}
  BasicStaticParameter(BasicStaticParameter&&) noexcept = default;

  void LoadDefinition(const std::string& path) {
    ReadParameterDefinition(*this, path, Param::kHasAscii);
  }
  // A plain parameter in the collection, assigned from this definition, with its default value.
  Param& CreateInstance(Collection& collection, bool mandatory) const {
    Param& instance = collection.Add(mandatory, this->Code);
    instance.Assign(*this);
    instance.SetDefaults();
    return instance;
  }
};

// Where a definition without a caption of its own takes one from.
enum class CaptionSource {
  Name,             // the parameter name
  CaptionsSection,  // [Captions] of Parameters.ini, empty when it names none
};

template <class Param, class Collection>
class BasicStaticParameters {
 public:
  using StaticParameter = BasicStaticParameter<Param, Collection>;

  BasicStaticParameters(const std::string& parametersPath, CaptionSource captionSource) {
    std::map<std::string, std::string> captions;  // upper-cased name -> caption, first entry wins
    if (captionSource == CaptionSource::CaptionsSection) {
      for (const auto& [name, caption] : TIniFile(parametersPath).ReadSectionValues("Captions")) {
        captions.emplace(UpperCase(name), caption);
      }
    }
    ReadParameterCatalogue(
        parametersPath, items_, [&](StaticParameter& definition, const std::string& path) {
          definition.LoadDefinition(path);
          if (captionSource == CaptionSource::CaptionsSection &&
              definition.Caption() == definition.Name()) {
            const auto it = captions.find(UpperCase(definition.Name()));
            definition.SetCaption(it == captions.end() ? std::string() : it->second);
          }
        });
    for (size_t i = 0; i < items_.size(); ++i) byName_.emplace(items_[i].Name(), i);
  }
  BasicStaticParameters(const BasicStaticParameters&) = delete;
  BasicStaticParameters& operator=(const BasicStaticParameters&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const StaticParameter& GetStaticParameter(int index) const {
    return items_.at(static_cast<size_t>(index));
  }
  // The instance made from the first definition with exactly that name; none when there is none.
  Param* AddParameterByName(Collection& collection, std::string_view name, bool mandatory) const {
    const auto it = byName_.find(std::string(name));
    if (it == byName_.end()) return nullptr;
    return &items_[it->second].CreateInstance(collection, mandatory);
  }

 private:
  std::vector<StaticParameter> items_;
  std::unordered_map<std::string, size_t> byName_;  // first definition of each name
};

}  // namespace tracer::model

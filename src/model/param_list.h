// The ordered, owning list of parameters that a message (or the catalogue) holds. Parameters
// live in one block; references stay valid until the next Add or Clear.
//
// A message template is frozen once built: its parameters' shapes move into one bundle that the
// list keeps alive, and copies of the list borrow those shapes by pointer, sharing the bundle,
// so copying a message costs one reference count instead of one per parameter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/hex_string.h"

namespace tracer::model {

template <class Param>
class BasicParameterList {
 public:
  BasicParameterList() = default;
  BasicParameterList(const BasicParameterList&) = delete;
  BasicParameterList& operator=(const BasicParameterList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  Param& GetParameter(int index) { return items_.at(static_cast<size_t>(index)); }
  const Param& GetParameter(int index) const { return items_.at(static_cast<size_t>(index)); }
  Param& Add(bool mandatory, uint8_t code) { return items_.emplace_back(mandatory, code); }
  void Clear() {
    items_.clear();
    keepAlive_.reset();
    UnknownParameters.clear();
  }

  // Parameters of the decoded message that the catalogue does not know, as "code:hex" pairs
  // (code in decimal, value octets in hexadecimal without blanks) separated by ';'.
  std::string UnknownParameters;
  void AddUnknownParameter(uint8_t code, std::span<const uint8_t> value) {
    if (!UnknownParameters.empty()) UnknownParameters.push_back(';');
    UnknownParameters += std::to_string(code);
    UnknownParameters.push_back(':');
    AppendHexText(UnknownParameters, value, false);
  }

  // Clears the list, then adds a copy of every source parameter with the source's mandatory
  // flag and code.
  template <class Source>
  void AssignItems(const BasicParameterList<Source>& source) {
    items_.clear();
    UnknownParameters = source.UnknownParameters;
    keepAlive_ = source.keepAlive_;
    items_.reserve(source.items_.size());
    for (const Source& p : source.items_)
      Add(p.Mandatory(), p.Code).AssignFrom(p, keepAlive_ != nullptr);
  }

  // Moves the parameters' shapes into a bundle kept alive by this list and its copies.
  void Freeze() {
    auto bundle = std::make_shared<std::vector<std::shared_ptr<const void>>>();
    if (keepAlive_) bundle->push_back(keepAlive_);
    for (Param& p : items_) {
      if (!p.shape_) continue;
      bundle->push_back(p.shape_);
      p.shape_.reset();  // p.view_ still shows it
      p.borrowed_ = true;
    }
    keepAlive_ = std::move(bundle);
  }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  template <class>
  friend class BasicParameterList;
  std::shared_ptr<const void> keepAlive_;  // borrowed shapes; declared first, so it outlives items_
  std::vector<Param> items_;
};

}  // namespace tracer::model

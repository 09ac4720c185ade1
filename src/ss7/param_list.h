// The ordered, owning list of parameters that a message (or the catalogue) holds. Parameters
// live in one block; references stay valid until the next Add or Clear.
#pragma once

#include <cstdint>
#include <vector>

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
  void Clear() { items_.clear(); }

  // Clears the list, then adds a copy of every source parameter with the source's mandatory
  // flag and code.
  template <class Source>
  void AssignItems(const BasicParameterList<Source>& source) {
    items_.clear();
    items_.reserve(source.items_.size());
    for (const Source& p : source.items_) Add(p.Mandatory(), p.Code).Assign(p);
  }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  template <class> friend class BasicParameterList;
  std::vector<Param> items_;
};

}  // namespace tracer::model

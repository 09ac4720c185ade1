// Prepared insert statements, kept per table and column list.
#include "store/insert_cache.h"

#include <algorithm>

namespace tracer::store_detail {

namespace {
// Keeps prepared inserts with their input buffers so that a repeated key skips the prepare. The
// caller tries Find, falls back to Add, then calls Reserve before binding values, because Reserve
// may replace the buffer.
constexpr unsigned kInitialTextBytes = 64;
}

InsertCache::Entry* InsertCache::Find(const std::string& key) {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

InsertCache::Entry& InsertCache::Add(fb::Attachment& att, fb::Transaction& tra,
                                     const std::string& key, const std::string& sql,
                                     const std::vector<fb::ParamType>& types) {
  // A full cache is emptied whole, so entry pointers and references obtained earlier become
  // invalid here.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  Entry entry;
  entry.statement.Prepare(att, tra, sql);
  entry.types = types;
  entry.capacity.assign(types.size(), kInitialTextBytes);
  entry.input = entry.statement.MakeInput(entry.types, entry.capacity);
  return entries_.insert_or_assign(key, std::move(entry)).first->second;
}

void InsertCache::Reserve(Entry& entry, const std::vector<unsigned>& needed) {
  bool grow = false;
  for (size_t i = 0; i < needed.size(); ++i) {
    if (entry.types[i] != fb::ParamType::Text || needed[i] <= entry.capacity[i]) continue;
    if (needed[i] > kMaxTextBytes)
      throw fb::Error("value of " + std::to_string(needed[i]) + " bytes exceeds the limit of " +
                      std::to_string(kMaxTextBytes));
    // At least doubling keeps rebuilds rare as values lengthen: from 64, a need of 100 gives 128
    // and a need of 200 gives 200; from 20000, a need of 20001 stops at 32765.
    entry.capacity[i] = std::min(kMaxTextBytes, std::max(needed[i], entry.capacity[i] * 2));
    grow = true;
  }
  if (grow) entry.input = entry.statement.MakeInput(entry.types, entry.capacity);
}

}  // namespace tracer::store_detail

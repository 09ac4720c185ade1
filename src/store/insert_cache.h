// Prepared insert statements of one attachment, one per table and column list, each with its
// input buffer. Text parameters grow their capacity when a longer value arrives.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "store/fb_client.h"

namespace tracer::store_detail {

class InsertCache {
 public:
  struct Entry {
    fb::Statement statement;
    std::vector<fb::ParamType> types;
    std::vector<unsigned> capacity;  // bytes, per text parameter
    fb::MessageBuffer input;
  };

  static constexpr size_t kMaxEntries = 256;
  static constexpr unsigned kMaxTextBytes = 32765;

  Entry* Find(const std::string& key);
  // Prepares sql and keeps it under the key.
  Entry& Add(fb::Attachment& att, fb::Transaction& tra, const std::string& key,
             const std::string& sql, const std::vector<fb::ParamType>& types);
  // Makes every text parameter i hold at least needed[i] bytes (rebuilding the input buffer).
  void Reserve(Entry& entry, const std::vector<unsigned>& needed);
  void Forget(const std::string& key) { entries_.erase(key); }
  void Clear() noexcept { entries_.clear(); }
  size_t Size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tracer::store_detail

#include "value/value.h"

#include <algorithm>
#include <cassert>

namespace sfprom {

namespace {

bool byName(const ValueMapEntry& entry, std::string_view key) { return entry.first < key; }

}  // namespace

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const Entry& entry : entries)
    if (find(entry.first) == end()) insert_or_assign(entry.first, entry.second);
}

ValueMap ValueMap::fromSorted(std::vector<Entry> entries) {
  assert(std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
           return !(a.first < b.first);
         }) == entries.end());
  ValueMap map;
  map.entries_ = std::move(entries);
  return map;
}

ValueMap::iterator ValueMap::find(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, byName);
  return it != entries_.end() && it->first == key ? it : entries_.end();
}

ValueMap::const_iterator ValueMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, byName);
  return it != entries_.end() && it->first == key ? it : entries_.end();
}

void ValueMap::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, byName);
  if (it != entries_.end() && it->first == key)
    it->second = std::move(value);
  else
    entries_.insert(it, Entry{std::move(key), std::move(value)});
}

const Value& lookup(const ValueMap& map, std::string_view key) {
  static const Value null;
  auto it = map.find(key);
  return it == map.end() ? null : it->second;
}

}  // namespace sfprom

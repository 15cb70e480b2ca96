// Decoded values: what a JSON answer holds once read, plus the one reference the system adds to a
// row (the session that ran its query). The lowest layer: it depends on nothing else of ours.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sfprom {

struct Value;
struct ValueMapEntry;

// Names to values, unique names in ascending byte order, which is also the order valueText prints
// them in. Held as one sorted array: a row of a query answer has about ten members, and one block
// per row costs far less to build, walk and free than a node per member.
class ValueMap {
 public:
  using Entry = ValueMapEntry;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  ValueMap();
  // A repeated name keeps its first value, as insert would.
  ValueMap(std::initializer_list<Entry> entries);
  // Takes entries already sorted by name, each name once (checked only in debug builds).
  static ValueMap fromSorted(std::vector<Entry> entries);
  ValueMap(const ValueMap&);
  ValueMap(ValueMap&&) noexcept;
  ValueMap& operator=(const ValueMap&);
  ValueMap& operator=(ValueMap&&) noexcept;
  ~ValueMap();

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // The entry named key, or end().
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  // Sets key to value, adding the entry when the map lacks it.
  void insert_or_assign(std::string key, Value value);

  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  std::vector<Entry> entries_;
};

using ValueList = std::vector<Value>;

// A reference that keeps its object alive. It prints as the object's address, never its contents.
struct ObjectRef {
  std::shared_ptr<const void> object;
};

struct Value {
  std::variant<std::nullptr_t, std::string, double, bool, ValueMap, ValueList, ObjectRef> data{nullptr};

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::string text) : data(std::move(text)) {}
  Value(const char* text) : data(std::string(text)) {}
  Value(double number) : data(number) {}
  Value(bool flag) : data(flag) {}
  Value(ValueMap map) : data(std::move(map)) {}
  Value(ValueList list) : data(std::move(list)) {}
  Value(ObjectRef ref) : data(std::move(ref)) {}

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(data); }
  // The text, or nullptr when the value is not text.
  const std::string* text() const { return std::get_if<std::string>(&data); }
  // The number, or nullptr when the value is not a number.
  const double* number() const { return std::get_if<double>(&data); }
};

struct ValueMapEntry {
  std::string first;  // the name
  Value second;
};

inline bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.object == b.object; }
inline bool operator==(const Value& a, const Value& b) { return a.data == b.data; }
inline bool operator==(const ValueMapEntry& a, const ValueMapEntry& b) {
  return a.first == b.first && a.second == b.second;
}

inline ValueMap::ValueMap() = default;
inline ValueMap::ValueMap(const ValueMap&) = default;
inline ValueMap::ValueMap(ValueMap&&) noexcept = default;
inline ValueMap& ValueMap::operator=(const ValueMap&) = default;
inline ValueMap& ValueMap::operator=(ValueMap&&) noexcept = default;
inline ValueMap::~ValueMap() = default;
inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline ValueMap::iterator ValueMap::begin() { return entries_.begin(); }
inline ValueMap::iterator ValueMap::end() { return entries_.end(); }
inline ValueMap::const_iterator ValueMap::begin() const { return entries_.begin(); }
inline ValueMap::const_iterator ValueMap::end() const { return entries_.end(); }
inline bool operator==(const ValueMap& a, const ValueMap& b) { return a.entries_ == b.entries_; }

// The value stored under key, or null when the map lacks it: a reader cannot tell the two apart.
const Value& lookup(const ValueMap& map, std::string_view key);

}  // namespace sfprom

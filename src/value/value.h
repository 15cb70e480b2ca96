// Decoded values: what a JSON answer holds once read, plus the one reference the system adds to a
// row (the session that ran its query). The lowest layer: it depends on nothing else of ours.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace sfprom {

struct Value;

// Keys in ascending byte order, which is also the order valueText prints them in.
using ValueMap = std::map<std::string, Value, std::less<>>;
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

inline bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.object == b.object; }
inline bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

// The value stored under key, or null when the map lacks it: a reader cannot tell the two apart.
const Value& lookup(const ValueMap& map, std::string_view key);

}  // namespace sfprom

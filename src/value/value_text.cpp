#include "value/value_text.h"

#include <charconv>
#include <cstdint>

#include "base/number_format.h"

namespace sfprom {

namespace {

struct Appender {
  std::string& out;

  void operator()(std::nullptr_t) const { out += "<nil>"; }
  void operator()(const std::string& text) const { out += text; }
  void operator()(double number) const { appendNumber(out, number); }
  void operator()(bool flag) const { out += flag ? "true" : "false"; }
  void operator()(const ValueMap& map) const {
    out += "map[";
    bool first = true;
    for (const auto& [key, value] : map) {
      if (!first) out += ' ';
      first = false;
      out += key;
      out += ':';
      appendValueText(out, value);
    }
    out += ']';
  }
  void operator()(const ValueList& list) const {
    out += '[';
    bool first = true;
    for (const auto& value : list) {
      if (!first) out += ' ';
      first = false;
      appendValueText(out, value);
    }
    out += ']';
  }
  void operator()(const ObjectRef& ref) const {
    char buffer[2 + 16];
    auto address = reinterpret_cast<std::uintptr_t>(ref.object.get());
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, address, 16);
    out += "0x";
    out.append(buffer, end);
  }
};

}  // namespace

void appendValueText(std::string& out, const Value& value) { std::visit(Appender{out}, value.data); }
void appendValueText(std::string& out, const ValueMap& map) { Appender{out}(map); }
void appendValueText(std::string& out, const ValueList& list) { Appender{out}(list); }

std::string valueText(const Value& value) {
  std::string out;
  appendValueText(out, value);
  return out;
}

}  // namespace sfprom

/*
 * Checks names byte by byte against fixed ASCII ranges, so the result does not depend on the
 * locale and the bytes of a non-ASCII character are refused.
 */
#include "metrics/names.h"

namespace sfprom::metrics {

namespace {
constexpr bool isLetterOrUnderscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool isValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A digit passes only after the first byte: "up2" is valid, "2up" fails at i = 0.
    if (!(isLetterOrUnderscore(c) || c == ':' || (i > 0 && isDigit(c)))) return false;
  }
  return true;
}

bool isValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!(isLetterOrUnderscore(c) || (i > 0 && isDigit(c)))) return false;
  }
  return true;
}

std::string_view typeName(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return "counter";
    case MetricType::gauge:
      return "gauge";
    case MetricType::untyped:
      return "untyped";
  }
  // Reached only by a value that is none of the three above.
  return "untyped";
}

}  // namespace sfprom::metrics

#include "sfclient/service_error.h"

#include <simdjson.h>

namespace sfprom::sfclient {

std::optional<ServiceError> parseServiceError(std::string_view body) {
  if (body.empty() || body.size() > kMaxRefusalBodyBytes) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(body.data(), body.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::element first = root;
  if (simdjson::dom::array list; root.get_array().get(list) == simdjson::SUCCESS) {
    if (list.size() == 0) return std::nullopt;
    first = list.at(0).value_unsafe();
  }
  std::string_view code, message;
  if (first["errorCode"].get_string().get(code) != simdjson::SUCCESS || code.empty()) return std::nullopt;
  if (first["message"].get_string().get(message) != simdjson::SUCCESS) message = {};
  return ServiceError{std::string(code), std::string(message)};
}

bool isServiceErrorCode(std::string_view code) {
  if (code.empty() || code.size() > 64) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  return true;
}

}  // namespace sfprom::sfclient

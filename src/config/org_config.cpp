#include "config/org_config.h"

#include <algorithm>

namespace sfprom::config {

bool isValidOrgName(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string_view orgAuthName(OrgAuth auth) {
  switch (auth) {
    case OrgAuth::clientCredentials:
      return "client_credentials";
    case OrgAuth::jwtBearer:
      return "jwt_bearer";
    case OrgAuth::soap:
      break;
  }
  return "soap";
}

}  // namespace sfprom::config

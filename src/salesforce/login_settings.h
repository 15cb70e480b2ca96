// What a login into the org needs, handed in by the start sequence.
#pragma once

#include <string>

namespace sfprom::salesforce {

struct LoginSettings {
  std::string url;         // the login endpoint, e.g. https://login.salesforce.com
  std::string apiVersion;  // e.g. "51.0"
  std::string clientId;
  std::string user;
  std::string password;
  std::string securityToken;
};

}  // namespace sfprom::salesforce

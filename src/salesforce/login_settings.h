// What a login into the org needs, handed in by the start sequence.
#pragma once

#include <cstddef>
#include <string>

#include "sfclient/session.h"

namespace sfprom::salesforce {

struct LoginSettings {
  std::string url;         // the login endpoint, e.g. https://login.salesforce.com
  std::string apiVersion;  // e.g. "51.0"
  std::string clientId;
  std::string user;
  std::string password;
  std::string securityToken;
  // A login the org refuses ends the process; when false it is logged, the scrape goes without, and
  // the next attempt waits at least refusalPause (so that a wrong password cannot lock the account).
  bool exitOnRefusal = true;
  // The largest query answer taken (after decompression); a larger one fails its query.
  std::size_t maxAnswerBytes = sfclient::kDefaultMaxAnswerBytes;
};

}  // namespace sfprom::salesforce

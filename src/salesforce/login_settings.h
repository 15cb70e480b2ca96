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
  // the next attempt waits, longer after each refusal (so that a wrong password cannot lock the
  // account).
  bool exitOnRefusal = true;
  // A query answered 401 (the session expired or was revoked since the login) gets one fresh login
  // and is asked once more; when false the query fails as answered.
  bool renewRefusedSessions = false;
  // Why the org refused a login (its SOAP fault) is read, for the log's records to carry; when
  // false the refusal's body is left unread.
  bool readsRefusals = false;
  // The largest query answer taken (after decompression); a larger one fails its query.
  std::size_t maxAnswerBytes = sfclient::kDefaultMaxAnswerBytes;
};

}  // namespace sfprom::salesforce

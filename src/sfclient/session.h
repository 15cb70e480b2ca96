// A Salesforce API session, opened by the SOAP partner-API login and used for REST queries.
// Built for one scrape or diagnostic request and dropped after it: never reused or refreshed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sfclient/http_client.h"
#include "value/error.h"

namespace sfprom {

struct SalesforceUser {
  std::string id;
  std::string name;
  std::string fullName;
  std::string email;
};

class SalesforceSession {
 public:
  std::string sessionID;  // empty until a login succeeds; sent only as the bearer credential
  SalesforceUser user;
  std::string clientID;
  std::string apiVersion;
  std::string baseURL;      // the login base URL, always ending in "/"
  std::string instanceURL;  // scheme://host[:port] of the login's serverUrl
  HttpClient client;        // this session's own client over the process-wide connection pool
};

// A session with an empty session id. baseURL gets a "/" appended unless it already ends in one.
std::shared_ptr<SalesforceSession> newSalesforceSession(std::string url, std::string clientID,
                                                        std::string apiVersion);

// The partner-API SOAP login. On success fills the session id, instance URL and user details and
// logs "User <name> authenticated."; on failure logs the client's line and leaves the session as it
// was. The password, security token and session id never reach a log line.
[[nodiscard]] Status passwordLogin(SalesforceSession& session, std::string_view user, std::string_view password,
                                   std::string_view securityToken);

}  // namespace sfprom

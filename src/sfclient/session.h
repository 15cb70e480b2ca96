// A Salesforce API session, opened by the SOAP partner-API login and used for REST queries.
// Built for one scrape or diagnostic request and dropped after it: never reused or refreshed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sfclient/http_client.h"
#include "sfclient/outcomes.h"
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

// The partner-API SOAP login: one POST of the envelope (login_envelope.h, every credential
// XML-escaped) to <base URL>/services/Soap/u/<API version>, success only with status 200. On success
// fills the session id, instance URL (instance_url.h) and user details from the answer and logs
// "User <name> authenticated."; on failure logs one "[sfclient] error occurred ..." or
// "[sfclient] request failed, <status>" line, returns the error ("general failure" for a status) and
// leaves the session as it was. A body cut short is logged and then parsed as far as it goes. The
// password, security token and session id never reach a log line.
[[nodiscard]] Status passwordLogin(SalesforceSession& session, std::string_view user,
                                   std::string_view password, std::string_view securityToken);

}  // namespace sfprom

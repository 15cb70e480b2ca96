// A Salesforce API session: where the org is, which API version to speak, and the session id that
// a login fills in. Built for one scrape or diagnostic request and dropped after it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/deadline.h"
#include "net/http_client.h"
#include "sfclient/api_usage.h"

namespace sfprom::sfclient {

// The client a session calls the org with; the exporter's side holds one for token requests too.
using net::HttpClient;

inline constexpr std::size_t kDefaultMaxAnswerBytes = std::size_t{64} << 20;
// A login or token answer is a few KiB; anything near this is not one.
inline constexpr std::size_t kMaxLoginAnswerBytes = std::size_t{1} << 20;

struct SalesforceUser {
  std::string id;
  std::string name;
  std::string fullName;
  std::string email;
};

class SalesforceSession {
 public:
  std::string sessionId;  // empty until a login succeeds; sent only as the bearer credential
  SalesforceUser user;
  std::string clientId;
  std::string apiVersion;
  std::string baseUrl;      // the login base URL, always ending in "/"
  std::string instanceUrl;  // scheme://host[:port] of the login's serverUrl
  HttpClient client;        // this session's own client over the process-wide connection pool
  Deadline deadline;        // every call of the session ends by it
  // The largest query answer taken, after decompression; a larger one fails its query.
  std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
  // The org's API budget as the last query answer that reported it said; nullopt until one did.
  std::optional<ApiUsage> apiUsage;
};

// A second session on the same credential, org and deadline, with a client of its own, so that
// calls can go out on both at once (a session's client serves one thread at a time).
std::shared_ptr<SalesforceSession> forkSession(const SalesforceSession& session);

// A session with an empty session id. baseUrl gets a "/" appended unless it already ends in one.
std::shared_ptr<SalesforceSession> newSalesforceSession(std::string url, std::string clientId,
                                                        std::string apiVersion);

}  // namespace sfprom::sfclient

// The OAuth 2.0 token request of Salesforce's server-to-server flows: one POST of a form to the
// token endpoint, answered with an access token and the instance to use it on.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "sfclient/call_failure.h"

namespace sfprom::sfclient {

struct OAuthToken {
  std::string accessToken;  // sent only as the bearer credential
  std::string instanceUrl;  // scheme://host[:port], checked (checkedInstanceUrl)
  std::string issuedAt;     // milliseconds since the epoch, as Salesforce writes it
  std::string scope;
};

// The form body: each name and value form-encoded, joined with "=" and "&".
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);

// POSTs form (application/x-www-form-urlencoded) to <loginUrl>/services/oauth2/token. A 200 answer
// must hold an "access_token" of printable ASCII without spaces and an "instance_url" that
// checkedInstanceUrl accepts; anything else fails at decoding (malformed answer). Another status
// fails at status, unauthenticated for 400 and 401, unavailable otherwise, the error reading
// "status <N>: <error>: <error_description>" from Salesforce's JSON error answer (as far as it has
// them), which the failure's fault holds too. The request ends by deadline. No error text holds the form, the
// secret or a token. Logs nothing.
[[nodiscard]] CallResult<OAuthToken> requestToken(net::HttpClient& client, std::string_view loginUrl,
                                                  std::string form, const Deadline& deadline);

}  // namespace sfprom::sfclient

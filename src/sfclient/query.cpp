#include "sfclient/query.h"

#include "log.h"
#include "sfclient/outcomes.h"
#include "sfclient/query_decode.h"
#include "sfclient/statement_escape.h"

namespace sfprom {

Result<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session, std::string_view statement) {
  if (session->sessionID.empty()) return fail(std::string(kAuthenticationFailure));
  std::string url = session->instanceURL + "/services/data/v" + session->apiVersion +
                    "/query?q=" + escapeStatement(statement);
  // The session id travels only in this header, never in the URL that failures log.
  Result<HttpRequest> request = newHttpRequest(
      "GET", url, {{"Authorization", "Bearer " + session->sessionID}, {"Content-Type", "application/json"}},
      "");
  if (!request) {
    logLine("HTTP GET request failed:", url);
    return std::unexpected(request.error());
  }
  request->wantsBody = [](long status) { return status >= 200 && status <= 299; };

  Result<HttpResponse> response = session->client.send(*request);
  if (!response) {
    logLine("HTTP GET request failed:", url);
    return std::unexpected(response.error());
  }
  if (response->status < 200 || response->status > 299) {
    logLine(kClientTag, "status:", response->status);
    logLine("HTTP GET request failed:", url);
    return fail(std::string(kGeneralFailure));
  }
  if (response->readError) {
    logLine("HTTP GET request failed:", url);
    return std::unexpected(*response->readError);
  }

  Result<QueryPage> page = decodeQueryPage(std::move(response->body));
  if (!page) return page;
  const ObjectRef client{session};
  for (SalesforceRecord& record : page->records) record.insert_or_assign("__client__", Value(client));
  return page;
}

}  // namespace sfprom

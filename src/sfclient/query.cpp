#include "sfclient/query.h"

#include "base/percent_escape.h"
#include "sfclient/query_decode.h"
#include "sfclient/service_errors.h"

namespace sfprom::sfclient {

CallResult<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session,
                                std::string_view statement) {
  if (session->sessionId.empty())
    return failedAt(FailedStep::notLoggedIn,
                    Error{ErrorCode::unauthenticated, std::string(kAuthenticationFailure)});
  std::string url = session->instanceUrl + "/services/data/v" + session->apiVersion +
                    "/query?q=" + escapeStatement(statement);
  // The session id travels only in this header, never in the URL that failures carry.
  Result<HttpRequest> request = newHttpRequest(
      "GET", url, {{"Authorization", "Bearer " + session->sessionId}, {"Content-Type", "application/json"}},
      "");
  if (!request) return failedAt(FailedStep::buildingRequest, request.error(), url);
  request->wantsBody = [](long status) { return status >= 200 && status <= 299; };

  Result<HttpResponse> response = session->client.send(*request);
  if (!response) return failedAt(FailedStep::sending, response.error(), url);
  if (response->status < 200 || response->status > 299) {
    ErrorCode code = response->status == 401 ? ErrorCode::unauthenticated : ErrorCode::unavailable;
    return failedAt(FailedStep::status, Error{code, std::string(kGeneralFailure)}, url, response->status);
  }
  if (response->readError)
    return failedAt(FailedStep::readingBody, *response->readError, url, response->status);

  Result<QueryPage> page = decodeQueryPage(std::move(response->body));
  if (!page) return failedAt(FailedStep::decoding, page.error(), url, response->status);
  const ObjectRef client{session};
  for (SalesforceRecord& record : page->records) record.insert_or_assign("__client__", Value(client));
  return std::move(*page);
}

}  // namespace sfprom::sfclient

#include "sfclient/bearer_call.h"

#include <optional>
#include <utility>

#include "sfclient/api_usage.h"
#include "sfclient/service_errors.h"

namespace sfprom::sfclient {

CallResult<RestAnswer> bearerCall(SalesforceSession& session, ApiCallKind kind, const std::string& method,
                                  const std::string& url, std::string body, Refusals refusals) {
  if (session.sessionId.empty())
    return failedAt(FailedStep::notLoggedIn,
                    Error{ErrorCode::unauthenticated, std::string(kAuthenticationFailure)});
  Result<net::HttpRequest> request = net::newHttpRequest(
      method, url, {{"Authorization", "Bearer " + session.sessionId}, {"Content-Type", "application/json"}},
      std::move(body));
  if (!request) return failedAt(FailedStep::buildingRequest, request.error(), url);
  request->wantsBody = [](long status) { return status >= 200 && status <= 299; };
  request->maxBodyBytes = session.maxAnswerBytes;
  if (refusals == Refusals::read) request->declinedBodyBytes = kMaxRefusalBodyBytes;
  countApiCall(kind);
  Result<net::HttpResponse> response = session.client.send(*request, session.deadline);
  if (!response) return failedAt(FailedStep::sending, response.error(), url);
  if (std::optional<ApiUsage> usage = parseLimitInfo(response->limitInfo)) session.apiUsage = usage;
  if (response->status < 200 || response->status > 299) {
    ErrorCode code = response->status == 401 ? ErrorCode::unauthenticated : ErrorCode::unavailable;
    CallResult<RestAnswer> failed =
        failedAt(FailedStep::status, Error{code, std::string(kGeneralFailure)}, url, response->status);
    if (!response->body.empty()) failed.error().serviceError = parseServiceError(response->body);
    return failed;
  }
  if (response->readError)
    return failedAt(FailedStep::readingBody, *response->readError, url, response->status);
  return RestAnswer{response->status, std::move(response->body)};
}

}  // namespace sfprom::sfclient

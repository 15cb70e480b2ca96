#include "sfclient/password_login.h"

#include <algorithm>

#include "sfclient/api_calls.h"
#include "sfclient/instance_url.h"
#include "sfclient/login_envelope.h"
#include "sfclient/login_response.h"
#include "sfclient/service_errors.h"

namespace sfprom::sfclient {

CallResult<LoginNotes> passwordLogin(SalesforceSession& session, std::string_view user,
                                     std::string_view password, std::string_view securityToken,
                                     Refusals refusals) {
  // The base URL ends in "/", so the path begins with two slashes; Salesforce accepts that.
  std::string url = session.baseUrl + "/services/Soap/u/" + session.apiVersion;
  Result<net::HttpRequest> request = net::newHttpRequest(
      "POST", url, {{"Content-Type", "text/xml"}, {"charset", "UTF-8"}, {"SOAPAction", "login"}},
      loginEnvelope(session.clientId, user, password, securityToken));
  if (!request) return failedAt(FailedStep::buildingRequest, request.error(), url);
  request->wantsBody = [](long status) { return status == 200; };
  // A refusal comes as a SOAP fault with status 500: its body says why (INVALID_LOGIN, ...).
  if (refusals == Refusals::read) request->declinedBodyBytes = kMaxRefusalBodyBytes;
  // The envelope holds the password: it goes to no other host, even when redirected.
  request->sameOriginRedirectsOnly = true;
  request->maxBodyBytes = kMaxLoginAnswerBytes;

  countApiCall(ApiCallKind::login);
  Result<net::HttpResponse> response = session.client.send(*request, session.deadline);
  if (!response) return failedAt(FailedStep::sending, response.error(), url);
  if (response->status != 200) {
    auto refused =
        failedAt(FailedStep::status, Error{ErrorCode::unauthenticated, std::string(kGeneralFailure)}, url,
                 response->status);
    if (!response->body.empty()) refused.error().serviceError = parseLoginFault(response->body);
    return refused;
  }

  // A body cut short may still hold a whole envelope: the parse decides.
  Result<LoginResult> result = parseLoginResponse(response->body);
  if (!result)
    return failedAt(FailedStep::decoding, result.error(), url, response->status, response->readError);
  // The session id goes into a request header, and the queries with it to the server named: a byte
  // that would end or bend that header, or a server reached otherwise than the login, is refused.
  auto invalid = [&](std::string why) {
    return failedAt(FailedStep::decoding, Error{ErrorCode::malformedAnswer, "invalid login answer: " + why},
                    url, response->status, response->readError);
  };
  if (result->sessionId.empty() ||
      !std::ranges::all_of(result->sessionId, [](char c) { return c > 0x20 && c < 0x7f; }))
    return invalid("the session id is empty or holds a space or a byte outside printable ASCII");
  Result<std::string> instance = checkedInstanceUrl(result->serverUrl, session.baseUrl, "serverUrl");
  if (!instance) return invalid(instance.error().message);
  session.sessionId = std::move(result->sessionId);
  session.user = SalesforceUser{std::move(result->userId), std::move(result->userName),
                                std::move(result->userFullName), std::move(result->userEmail)};
  session.instanceUrl = std::move(*instance);
  return LoginNotes{response->readError};
}

}  // namespace sfprom::sfclient

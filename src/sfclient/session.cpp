#include "sfclient/session.h"

#include "log.h"
#include "sfclient/instance_url.h"
#include "sfclient/login_envelope.h"
#include "sfclient/login_response.h"
#include "sfclient/outcomes.h"

namespace sfprom {

std::shared_ptr<SalesforceSession> newSalesforceSession(std::string url, std::string clientID,
                                                        std::string apiVersion) {
  auto session = std::make_shared<SalesforceSession>();
  if (url.empty() || url.back() != '/') url += '/';
  session->baseURL = std::move(url);
  session->clientID = std::move(clientID);
  session->apiVersion = std::move(apiVersion);
  return session;
}

Status passwordLogin(SalesforceSession& session, std::string_view user, std::string_view password,
                     std::string_view securityToken) {
  // The base URL ends in "/", so the path begins with two slashes; Salesforce accepts that.
  std::string url = session.baseURL + "/services/Soap/u/" + session.apiVersion;
  Result<HttpRequest> request = newHttpRequest(
      "POST", std::move(url), {{"Content-Type", "text/xml"}, {"charset", "UTF-8"}, {"SOAPAction", "login"}},
      loginEnvelope(session.clientID, user, password, securityToken));
  if (!request) {
    logLine(kClientTag, "error occurred creating request,", request.error());
    return std::unexpected(request.error());
  }
  request->wantsBody = [](long status) { return status == 200; };

  Result<HttpResponse> response = session.client.send(*request);
  if (!response) {
    logLine(kClientTag, "error occurred submitting request,", response.error());
    return std::unexpected(response.error());
  }
  if (response->status != 200) {
    logLine(kClientTag, "request failed,", response->status);
    return fail(std::string(kGeneralFailure));
  }
  // A body cut short may still hold a whole envelope: the parse decides.
  if (response->readError) logLine(kClientTag, "error occurred reading response data,", *response->readError);

  Result<LoginResult> result = parseLoginResponse(response->body);
  if (!result) {
    logLine(kClientTag, "error occurred parsing login response,", result.error());
    return std::unexpected(result.error());
  }
  session.sessionID = std::move(result->sessionId);
  session.user = SalesforceUser{std::move(result->userId), std::move(result->userName),
                                std::move(result->userFullName), std::move(result->userEmail)};
  session.instanceURL = instanceURLOf(result->serverUrl);
  logLine("User", session.user.name, "authenticated.");
  return {};
}

}  // namespace sfprom

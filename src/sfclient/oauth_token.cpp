#include "sfclient/oauth_token.h"

#include <simdjson.h>

#include <optional>

#include "base/percent_escape.h"
#include "sfclient/api_calls.h"
#include "sfclient/instance_url.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

namespace {

// The member's text, or "" when the answer lacks it or it is not text.
std::string textMember(simdjson::dom::element answer, std::string_view name) {
  std::string_view text;
  if (answer[name].get(text) != simdjson::SUCCESS) return {};
  return std::string(text);
}

bool isToken(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// Salesforce's JSON error answer: its error and error_description, as far as it has them.
std::optional<ServiceError> refusalFault(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element answer;
  if (parser.parse(body.data(), body.size()).get(answer) != simdjson::SUCCESS) return std::nullopt;
  ServiceError fault{textMember(answer, "error"), textMember(answer, "error_description")};
  if (fault.code.empty() && fault.message.empty()) return std::nullopt;
  return fault;
}

std::string refusal(long status, const std::optional<ServiceError>& fault) {
  std::string text = "status " + std::to_string(status);
  if (fault && !fault->code.empty()) text += ": " + fault->code;
  if (fault && !fault->message.empty()) text += ": " + fault->message;
  return text;
}

}  // namespace

std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += escapeFormValue(name) + "=" + escapeFormValue(value);
  }
  return body;
}

CallResult<OAuthToken> requestToken(net::HttpClient& client, std::string_view loginUrl, std::string form,
                                    const Deadline& deadline) {
  std::string base(loginUrl);
  while (base.ends_with('/')) base.pop_back();
  std::string url = base + "/services/oauth2/token";
  Result<net::HttpRequest> request = net::newHttpRequest(
      "POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
      std::move(form));
  if (!request) return failedAt(FailedStep::buildingRequest, request.error(), url);
  // The form holds the secret or the assertion: it goes to no other host, even when redirected.
  request->sameOriginRedirectsOnly = true;
  request->maxBodyBytes = kMaxLoginAnswerBytes;

  countApiCall(ApiCallKind::token);
  Result<net::HttpResponse> response = client.send(*request, deadline);
  if (!response) return failedAt(FailedStep::sending, response.error(), url);
  if (response->status != 200) {
    ErrorCode code = response->status == 400 || response->status == 401 ? ErrorCode::unauthenticated
                                                                        : ErrorCode::unavailable;
    std::optional<ServiceError> fault = refusalFault(response->body);
    auto refused =
        failedAt(FailedStep::status, Error{code, refusal(response->status, fault)}, url, response->status);
    refused.error().serviceError = std::move(fault);
    return refused;
  }
  if (response->readError) return failedAt(FailedStep::readingBody, *response->readError, url, 200);

  simdjson::dom::parser parser;
  simdjson::dom::element answer;
  if (auto e = parser.parse(response->body).get(answer); e)
    return failedAt(FailedStep::decoding, Error{ErrorCode::malformedAnswer, simdjson::error_message(e)}, url,
                    200);
  OAuthToken token{textMember(answer, "access_token"), "", textMember(answer, "issued_at"),
                   textMember(answer, "scope")};
  if (!isToken(token.accessToken))
    return failedAt(FailedStep::decoding,
                    Error{ErrorCode::malformedAnswer, "the answer holds no usable access_token"}, url, 200);
  Result<std::string> instance = checkedInstanceUrl(textMember(answer, "instance_url"), loginUrl);
  if (!instance) return failedAt(FailedStep::decoding, instance.error(), url, 200);
  token.instanceUrl = std::move(*instance);
  return token;
}

}  // namespace sfprom::sfclient

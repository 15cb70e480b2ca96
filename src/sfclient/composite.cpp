#include "sfclient/composite.h"

#include <simdjson.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "base/percent_escape.h"
#include "sfclient/bearer_call.h"

namespace sfprom::sfclient {

namespace {

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string referenceId(std::size_t index) { return "r" + std::to_string(index); }

}  // namespace

std::string queryPath(const SalesforceSession& session, std::string_view statement) {
  return "/services/data/v" + session.apiVersion + "/query/?q=" + escapeStatement(statement);
}

std::string compositeRequestBody(const std::vector<std::string>& paths) {
  std::string body = R"({"allOrNone":false,"compositeRequest":[)";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) body += ',';
    body += R"({"method":"GET","url":)";
    appendJsonString(body, paths[i]);
    body += R"(,"referenceId":")" + referenceId(i) + "\"}";
  }
  body += "]}";
  return body;
}

Result<std::vector<SubrequestAnswer>> decodeCompositeAnswer(const std::string& body, std::size_t count) {
  auto malformed = [](const std::string& why) {
    return fail(ErrorCode::malformedAnswer, "composite answer: " + why);
  };
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(body).get(root); error) return malformed(simdjson::error_message(error));
  simdjson::dom::array results;
  if (root["compositeResponse"].get_array().get(results) != simdjson::SUCCESS)
    return malformed("no compositeResponse list");
  std::vector<std::optional<SubrequestAnswer>> found(count);
  for (simdjson::dom::element result : results) {
    std::string_view reference;
    int64_t status = 0;
    if (result["referenceId"].get_string().get(reference) != simdjson::SUCCESS ||
        result["httpStatusCode"].get_int64().get(status) != simdjson::SUCCESS)
      return malformed("a result without referenceId or httpStatusCode");
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i)
      if (reference == referenceId(i)) index = i;
    if (index == count || found[index]) return malformed("an unexpected referenceId");
    simdjson::dom::element answer;
    std::string text = result["body"].get(answer) == simdjson::SUCCESS ? simdjson::minify(answer) : "null";
    found[index] = SubrequestAnswer{static_cast<long>(status), std::move(text)};
  }
  std::vector<SubrequestAnswer> answers;
  answers.reserve(count);
  for (std::optional<SubrequestAnswer>& answer : found) {
    if (!answer) return malformed("a subrequest without a result");
    answers.push_back(std::move(*answer));
  }
  return answers;
}

CallResult<std::vector<SubrequestAnswer>> compositeGet(SalesforceSession& session,
                                                       const std::vector<std::string>& paths) {
  const std::string url = session.instanceUrl + "/services/data/v" + session.apiVersion + "/composite";
  CallResult<RestAnswer> answer =
      bearerCall(session, ApiCallKind::composite, "POST", url, compositeRequestBody(paths), Refusals::read);
  if (!answer) return std::unexpected(std::move(answer.error()));
  Result<std::vector<SubrequestAnswer>> answers = decodeCompositeAnswer(answer->body, paths.size());
  if (!answers) return failedAt(FailedStep::decoding, answers.error(), url, answer->status);
  return std::move(*answers);
}

}  // namespace sfprom::sfclient

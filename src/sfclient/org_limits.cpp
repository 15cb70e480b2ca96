#include "sfclient/org_limits.h"

#include <simdjson.h>

#include <optional>
#include <utility>

#include "sfclient/bearer_call.h"

namespace sfprom::sfclient {

namespace {

std::optional<double> number(simdjson::dom::element value) {
  double out = 0;
  if (value.get_double().get(out) == simdjson::SUCCESS) return out;
  std::int64_t whole = 0;
  if (value.get_int64().get(whole) == simdjson::SUCCESS) return static_cast<double>(whole);
  return std::nullopt;
}

}  // namespace

Result<std::vector<OrgLimit>> decodeOrgLimits(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  if (auto error = parser.parse(body).get_object().get(root); error)
    return fail(ErrorCode::malformedAnswer, std::string("limits answer: ") + simdjson::error_message(error));
  std::vector<OrgLimit> limits;
  for (auto [name, entry] : root) {
    simdjson::dom::element max, remaining;
    if (entry["Max"].get(max) != simdjson::SUCCESS || entry["Remaining"].get(remaining) != simdjson::SUCCESS)
      continue;
    std::optional<double> maxValue = number(max), remainingValue = number(remaining);
    if (!maxValue || !remainingValue) continue;
    limits.push_back(OrgLimit{std::string(name), *maxValue, *remainingValue});
  }
  return limits;
}

CallResult<std::vector<OrgLimit>> orgLimits(SalesforceSession& session) {
  const std::string url = session.instanceUrl + "/services/data/v" + session.apiVersion + "/limits/";
  CallResult<RestAnswer> answer = bearerCall(session, ApiCallKind::limits, "GET", url, {}, Refusals::read);
  if (!answer) return std::unexpected(std::move(answer.error()));
  Result<std::vector<OrgLimit>> limits = decodeOrgLimits(answer->body);
  if (!limits) return failedAt(FailedStep::decoding, limits.error(), url, answer->status);
  return std::move(*limits);
}

}  // namespace sfprom::sfclient

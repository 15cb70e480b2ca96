#include "salesforce/client_log.h"

#include <string_view>

#include "base/log.h"
#include "salesforce/failure_account.h"

namespace sfprom::salesforce {

namespace {

// The tag that begins the lines about the client's own calls.
constexpr std::string_view kClientTag = "[sfclient]";

void logReadError(const std::optional<Error>& readError) {
  if (readError) logLine(kClientTag, "error occurred reading response data,", *readError);
}

}  // namespace

void logLoginSuccess(const sfclient::LoginNotes& notes, const sfclient::SalesforceSession& session) {
  logReadError(notes.readError);
  logLine("User", session.user.name, "authenticated.");
}

void logLoginFailure(const sfclient::CallFailure& failure) {
  using sfclient::FailedStep;
  logReadError(failure.readError);
  switch (failure.step) {
    case FailedStep::buildingRequest:
      logLine(kClientTag, "error occurred creating request,", failure.error);
      return;
    case FailedStep::status:
      logLine(kClientTag, "request failed,", failure.status);
      return;
    case FailedStep::decoding:
      logLine(kClientTag, "error occurred parsing login response,", failure.error);
      return;
    case FailedStep::notLoggedIn:
    case FailedStep::sending:
    case FailedStep::readingBody:
      logLine(kClientTag, "error occurred submitting request,", failure.error);
      return;
  }
}

void logQueryFailure(const sfclient::CallFailure& failure) {
  using sfclient::FailedStep;
  switch (failure.step) {
    case FailedStep::notLoggedIn:
    case FailedStep::decoding:
      return;
    case FailedStep::status:
      logLine(kClientTag, "status:", failure.status);
      [[fallthrough]];
    case FailedStep::buildingRequest:
    case FailedStep::sending:
    case FailedStep::readingBody:
      logLine("HTTP GET request failed:", failure.url);
      return;
  }
}

void logMetricFailure(const config::MetricConfig& metric, const sfclient::CallFailure& failure) {
  ErrorCode code = failure.error.code;
  // Cut short on this side: one line, naming the metric, whatever its wording.
  if (code == ErrorCode::deadlineExceeded || code == ErrorCode::cancelled) {
    logLine("query for", metric.name, "failed:", errorCodeName(code));
    return;
  }
  logQueryFailure(failure);
  switch (metric.failureWording) {
    case config::FailureWording::quotedError:
      logLine("Erreur '", failure.error, "' pendant la requete :", metric.query);
      return;
    case config::FailureWording::plainError:
      logLine("Erreur", failure.error, "pendant la requete :", metric.query);
      return;
    case config::FailureWording::namesMetric:
      logLine("query for", metric.name, "failed:", failureText(failure));
      return;
  }
}

}  // namespace sfprom::salesforce

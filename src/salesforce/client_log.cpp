#include "salesforce/client_log.h"

#include <string>
#include <string_view>

#include "base/log.h"
#include "salesforce/failure_account.h"

namespace sfprom::salesforce {

namespace {

// The tag that begins the lines about the client's own calls.
constexpr std::string_view kClientTag = "[sfclient]";

void logReadError(const std::optional<Error>& readError, LogLevel level, const LogFields& fields) {
  if (readError)
    logRecord(level, logText(kClientTag, "error occurred reading response data,", *readError), fields);
}

LogFields withMetric(const config::MetricConfig& metric, LogFields fields) {
  fields.insert(fields.begin(), LogField{"metric", metric.name});
  return fields;
}

}  // namespace

LogFields failureFields(const sfclient::CallFailure& failure) {
  LogFields fields;
  if (failure.status != 0) fields.push_back({"status", std::to_string(failure.status)});
  if (!failure.url.empty()) fields.push_back({"url", failure.url});
  const bool orgCode = failure.serviceError && !failure.serviceError->code.empty();
  if (orgCode) fields.push_back({"error_code", failure.serviceError->code});
  const bool orgMessage = failure.serviceError && !failure.serviceError->message.empty();
  fields.push_back({"error_message", orgMessage ? failure.serviceError->message : failure.error.message});
  return fields;
}

void logLoginSuccess(const sfclient::LoginNotes& notes, const sfclient::SalesforceSession& session) {
  logReadError(notes.readError, LogLevel::warn, {});
  logLine("User", session.user.name, "authenticated.");
}

void logLoginFailure(const sfclient::CallFailure& failure) {
  using sfclient::FailedStep;
  const LogFields fields = failureFields(failure);
  logReadError(failure.readError, LogLevel::error, fields);
  switch (failure.step) {
    case FailedStep::buildingRequest:
      logRecord(LogLevel::error, logText(kClientTag, "error occurred creating request,", failure.error),
                fields);
      return;
    case FailedStep::status:
      logRecord(LogLevel::error, logText(kClientTag, "request failed,", failure.status), fields);
      return;
    case FailedStep::decoding:
      logRecord(LogLevel::error, logText(kClientTag, "error occurred parsing login response,", failure.error),
                fields);
      return;
    case FailedStep::notLoggedIn:
    case FailedStep::sending:
    case FailedStep::readingBody:
      logRecord(LogLevel::error, logText(kClientTag, "error occurred submitting request,", failure.error),
                fields);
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
      logRecord(LogLevel::error, logText(kClientTag, "status:", failure.status), failureFields(failure));
      [[fallthrough]];
    case FailedStep::buildingRequest:
    case FailedStep::sending:
    case FailedStep::readingBody:
      logRecord(LogLevel::error, logText("HTTP GET request failed:", failure.url), failureFields(failure));
      return;
  }
}

void logMetricFailure(const config::MetricConfig& metric, const sfclient::CallFailure& failure) {
  ErrorCode code = failure.error.code;
  const LogFields fields = withMetric(metric, failureFields(failure));
  // Cut short on this side: one line, naming the metric, whatever its wording.
  if (code == ErrorCode::deadlineExceeded || code == ErrorCode::cancelled) {
    logRecord(code == ErrorCode::cancelled ? LogLevel::warn : LogLevel::error,
              logText("query for", metric.name, "failed:", errorCodeName(code)), fields);
    return;
  }
  logQueryFailure(failure);
  switch (metric.failureWording) {
    case config::FailureWording::quotedError:
      logRecord(LogLevel::error, logText("Erreur '", failure.error, "' pendant la requete :", metric.query),
                fields);
      return;
    case config::FailureWording::plainError:
      logRecord(LogLevel::error, logText("Erreur", failure.error, "pendant la requete :", metric.query),
                fields);
      return;
    case config::FailureWording::namesMetric:
      logRecord(LogLevel::error, logText("query for", metric.name, "failed:", failureText(failure)), fields);
      return;
  }
}

}  // namespace sfprom::salesforce

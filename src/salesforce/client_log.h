// The log lines that tell the operator what became of a Salesforce call. The client reports its
// outcomes as values; these turn them into the lines the operator reads.
//
// Each line is a record of level error (a query cut short by its scraper's departure, or an answer
// broken off that served all the same: warn; a success: info) carrying what the failure tells among status,
// url, error_code and error_message (failureFields), and the metric's name for a metric's own line: the
// structured log formats show them, the plain one the line alone.
#pragma once

#include "base/log_record.h"
#include "config/metric_config.h"
#include "sfclient/call_failure.h"
#include "sfclient/password_login.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// What a failed call tells, as log fields: status (when an answer came), url (when one was called),
// error_code (the code the org gave for its refusal: a SOAP fault's, an OAuth error) and
// error_message (the org's own text of it when it gave one, else the failure's message).
[[nodiscard]] LogFields failureFields(const sfclient::CallFailure& failure);

// "[sfclient] error occurred reading response data, <error>" when the answer broke off, then
// "User <name> authenticated.".
void logLoginSuccess(const sfclient::LoginNotes& notes, const sfclient::SalesforceSession& session);

// The broken-off line as above when it applies, then one line for the step that failed:
// "[sfclient] error occurred creating request, <error>", "... submitting request, <error>",
// "[sfclient] request failed, <status>" or "[sfclient] error occurred parsing login response, <error>".
void logLoginFailure(const sfclient::CallFailure& failure);

// "[sfclient] status: <status>" for a failed status, then "HTTP GET request failed: <url>" for every
// failure but a decoding one and a query that was never sent.
void logQueryFailure(const sfclient::CallFailure& failure);

// The client's lines as logQueryFailure writes them, then the metric's own line, as its wording says:
// "query for <metric> failed: <failureText>" for a metric from a file (failure_account.h);
// "Erreur ' <error> ' pendant la requete : <query>" and "Erreur <error> pendant la requete : <query>"
// for the two built-in metrics. A query cut by the deadline or abandoned by its scraper gets one line
// whatever the wording: "query for <metric> failed: deadline exceeded" (or "cancelled").
void logMetricFailure(const config::MetricConfig& metric, const sfclient::CallFailure& failure);

}  // namespace sfprom::salesforce

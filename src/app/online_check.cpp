#include "app/online_check.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "base/deadline.h"
#include "base/log.h"
#include "base/log_record.h"
#include "salesforce/failure_account.h"
#include "sfclient/query_explain.h"

namespace sfprom::app {

namespace {

void writeStderr(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

// "<path>:<line>:<column>: <metric>", as a compiler places its errors, so that editors jump there.
std::string placeOf(const config::MetricConfig& metric, std::string_view path) {
  if (path.empty() || metric.queryAt.line == 0) return metric.name;
  return std::string(path) + ":" + std::to_string(metric.queryAt.line) + ":" +
         std::to_string(metric.queryAt.column) + ": " + metric.name;
}

}  // namespace

int checkQueriesOnline(const config::QueryConfig& queries, std::string_view path,
                       salesforce::SessionSource& sessions, std::chrono::milliseconds timeout) {
  std::shared_ptr<sfclient::SalesforceSession> session = sessions.open(Deadline::after(timeout));
  if (!session) {
    writeStderr("configuration not checked online: no session with the org\n");
    return 1;
  }
  std::size_t refused = 0;
  for (const config::MetricConfig& metric : queries.metrics) {
    // Each call has the whole time to itself: a long file is not cut short by its first answers.
    session->deadline = Deadline::after(timeout);
    sfclient::CallResult<sfclient::RestAnswer> plan = salesforce::callWithRenewal(
        session, sessions,
        [&metric](auto& current) { return sfclient::explainQuery(*current, metric.query); });
    if (plan) {
      writeStdout("ok: " + metric.name + "\n");
      continue;
    }
    ++refused;
    // The org's words stay one line on a terminal, escaped as the log escapes them.
    writeStderr(placeOf(metric, path) + ": " + plainLineText(salesforce::failureText(plan.error())) + "\n");
  }
  const std::string count = std::to_string(queries.metrics.size());
  if (refused == 0) {
    writeStdout("configuration ok online: " + count + " metrics\n");
    return 0;
  }
  writeStderr("configuration refused online: " + std::to_string(refused) + " of " + count + " queries\n");
  return 1;
}

}  // namespace sfprom::app

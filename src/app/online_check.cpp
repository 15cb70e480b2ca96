#include "app/online_check.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "base/deadline.h"
#include "base/log.h"
#include "salesforce/failure_account.h"
#include "sfclient/query_explain.h"

namespace sfprom::app {

namespace {

void writeStderr(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

// The org's words stay one line on a terminal: a control byte (an escape sequence's, say) is shown
// as \xNN, as the log shows it.
std::string shownAsText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xf];
  }
  return shown;
}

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
    writeStderr(placeOf(metric, path) + ": " + shownAsText(salesforce::failureText(plan.error())) + "\n");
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

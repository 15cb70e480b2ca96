#include "sfclient/query_explain.h"

#include <string>

#include "base/percent_escape.h"

namespace sfprom::sfclient {

CallResult<RestAnswer> explainQuery(SalesforceSession& session, std::string_view statement) {
  // Without a session id nothing is sent, and no URL is made for the failure to name.
  std::string url = session.sessionId.empty()
                        ? std::string()
                        : session.instanceUrl + "/services/data/v" + session.apiVersion +
                              "/query/?explain=" + escapeStatement(statement);
  return bearerCall(session, ApiCallKind::query, "GET", url, {}, Refusals::read);
}

}  // namespace sfprom::sfclient

#include "sfclient/query.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/percent_escape.h"
#include "net/url.h"
#include "sfclient/bearer_call.h"
#include "sfclient/query_decode.h"
#include "sfclient/service_errors.h"

namespace sfprom::sfclient {

namespace {

// A page should never lead to this many more; an org that keeps answering "not done" is stopped.
constexpr int kMaxPages = 100000;

std::string queryUrl(const SalesforceSession& session, std::string_view statement) {
  return session.instanceUrl + "/services/data/v" + session.apiVersion +
         "/query?q=" + escapeStatement(statement);
}

}  // namespace

CallResult<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session,
                                std::string_view statement) {
  std::string url = session->sessionId.empty() ? std::string() : queryUrl(*session, statement);
  CallResult<RestAnswer> answer = bearerCall(*session, ApiCallKind::query, "GET", url);
  if (!answer) return std::unexpected(std::move(answer.error()));
  Result<QueryPage> page = decodeQueryPage(std::move(answer->body));
  if (!page) return failedAt(FailedStep::decoding, page.error(), url, answer->status);
  const ObjectRef client{session};
  for (SalesforceRecord& record : page->records) record.insert_or_assign("__client__", Value(client));
  return std::move(*page);
}

CallResult<PageInfo> soqlQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                   std::string_view statement, const RecordProjection& projection,
                                   bool followPages, ProjectedRows& rows, Refusals refusals) {
  std::string url = session->sessionId.empty() ? std::string() : queryUrl(*session, statement);
  for (int pages = 1;; ++pages) {
    CallResult<RestAnswer> answer = bearerCall(*session, ApiCallKind::query, "GET", url, {}, refusals);
    if (!answer) return std::unexpected(std::move(answer.error()));
    Result<PageInfo> page = decodeProjectedPage(std::move(answer->body), projection, rows);
    if (!page) return failedAt(FailedStep::decoding, page.error(), url, answer->status);
    Result<std::optional<std::string>> next = nextPagePath(*page, followPages, pages);
    if (!next) return failedAt(FailedStep::decoding, next.error(), url, answer->status);
    if (!*next) return std::move(*page);
    url = session->instanceUrl + **next;
  }
}

Result<std::optional<std::string>> nextPagePath(const PageInfo& page, bool followPages, int pagesSoFar) {
  if (!followPages || page.done || page.nextRecordsUrl.empty()) return std::nullopt;
  const std::string& next = page.nextRecordsUrl;
  if (!next.starts_with('/') || next.starts_with("//"))
    return fail(ErrorCode::malformedAnswer,
                "nextRecordsUrl is not a path on the instance: " + net::redactedUrl(next));
  if (pagesSoFar >= kMaxPages)
    return fail(ErrorCode::malformedAnswer, "more than " + std::to_string(kMaxPages) + " pages");
  return next;
}

}  // namespace sfprom::sfclient

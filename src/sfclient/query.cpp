#include "sfclient/query.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/percent_escape.h"
#include "net/url.h"
#include "sfclient/api_usage.h"
#include "sfclient/query_decode.h"
#include "sfclient/service_errors.h"

namespace sfprom::sfclient {

namespace {

// A page should never lead to this many more; an org that keeps answering "not done" is stopped.
constexpr int kMaxPages = 100000;

struct Answer {
  long status;
  std::string body;
};

// One GET of url with the session's bearer credential, written and not yet answered.
struct Fetch {
  std::string url;
  std::unique_ptr<net::HttpRequest> request;  // where the pending exchange finds it
  std::optional<net::PendingExchange> exchange;
  std::optional<CallFailure> failed;
};

Fetch startFetch(SalesforceSession& session, std::string url) {
  Fetch fetch;
  fetch.url = std::move(url);
  if (session.sessionId.empty()) {
    fetch.failed = failedAt(FailedStep::notLoggedIn,
                            Error{ErrorCode::unauthenticated, std::string(kAuthenticationFailure)})
                       .error();
    return fetch;
  }
  // The session id travels only in this header, never in the URL that failures carry.
  Result<net::HttpRequest> request = net::newHttpRequest(
      "GET", fetch.url,
      {{"Authorization", "Bearer " + session.sessionId}, {"Content-Type", "application/json"}}, "");
  if (!request) {
    fetch.failed = failedAt(FailedStep::buildingRequest, request.error(), fetch.url).error();
    return fetch;
  }
  request->wantsBody = [](long status) { return status >= 200 && status <= 299; };
  request->maxBodyBytes = session.maxAnswerBytes;
  fetch.request = std::make_unique<net::HttpRequest>(std::move(*request));
  fetch.exchange = session.client.start(*fetch.request, session.deadline);
  return fetch;
}

// The answer of a 2xx status, whole.
CallResult<Answer> finishFetch(SalesforceSession& session, Fetch fetch) {
  if (fetch.failed) return std::unexpected(std::move(*fetch.failed));
  const std::string& url = fetch.url;
  Result<net::HttpResponse> response = session.client.finish(std::move(*fetch.exchange));
  if (!response) return failedAt(FailedStep::sending, response.error(), url);
  if (std::optional<ApiUsage> usage = parseLimitInfo(response->limitInfo)) session.apiUsage = usage;
  if (response->status < 200 || response->status > 299) {
    ErrorCode code = response->status == 401 ? ErrorCode::unauthenticated : ErrorCode::unavailable;
    return failedAt(FailedStep::status, Error{code, std::string(kGeneralFailure)}, url, response->status);
  }
  if (response->readError)
    return failedAt(FailedStep::readingBody, *response->readError, url, response->status);
  return Answer{response->status, std::move(response->body)};
}

CallResult<Answer> fetch(SalesforceSession& session, std::string url) {
  return finishFetch(session, startFetch(session, std::move(url)));
}

std::string queryUrl(const SalesforceSession& session, std::string_view statement) {
  return session.instanceUrl + "/services/data/v" + session.apiVersion +
         "/query?q=" + escapeStatement(statement);
}

}  // namespace

CallResult<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session,
                                std::string_view statement) {
  std::string url = session->sessionId.empty() ? std::string() : queryUrl(*session, statement);
  CallResult<Answer> answer = fetch(*session, url);
  if (!answer) return std::unexpected(std::move(answer.error()));
  Result<QueryPage> page = decodeQueryPage(std::move(answer->body));
  if (!page) return failedAt(FailedStep::decoding, page.error(), url, answer->status);
  const ObjectRef client{session};
  for (SalesforceRecord& record : page->records) record.insert_or_assign("__client__", Value(client));
  return std::move(*page);
}

struct PendingQuery::State {
  Fetch first;
};

PendingQuery::PendingQuery(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingQuery::PendingQuery(PendingQuery&&) noexcept = default;
PendingQuery& PendingQuery::operator=(PendingQuery&&) noexcept = default;
PendingQuery::~PendingQuery() = default;

PendingQuery askQueryRows(const std::shared_ptr<SalesforceSession>& session, std::string_view statement) {
  std::string url = session->sessionId.empty() ? std::string() : queryUrl(*session, statement);
  return PendingQuery(std::make_unique<PendingQuery::State>(startFetch(*session, std::move(url))));
}

CallResult<PageInfo> readQueryRows(const std::shared_ptr<SalesforceSession>& session, PendingQuery asked,
                                   const RecordProjection& projection, bool followPages,
                                   ProjectedRows& rows) {
  Fetch fetch = std::move(asked.state_->first);
  for (int pages = 1;; ++pages) {
    const std::string url = fetch.url;
    CallResult<Answer> answer = finishFetch(*session, std::move(fetch));
    if (!answer) return std::unexpected(std::move(answer.error()));
    Result<PageInfo> page = decodeProjectedPage(std::move(answer->body), projection, rows);
    if (!page) return failedAt(FailedStep::decoding, page.error(), url, answer->status);
    if (!followPages || page->done || page->nextRecordsUrl.empty()) return std::move(*page);
    // The bearer credential goes only to the instance: the next page must be a path there.
    const std::string& next = page->nextRecordsUrl;
    if (!next.starts_with('/') || next.starts_with("//"))
      return failedAt(FailedStep::decoding,
                      Error{ErrorCode::malformedAnswer,
                            "nextRecordsUrl is not a path on the instance: " + net::redactedUrl(next)},
                      url, answer->status);
    if (pages == kMaxPages)
      return failedAt(FailedStep::decoding,
                      Error{ErrorCode::malformedAnswer, "more than " + std::to_string(kMaxPages) + " pages"},
                      url, answer->status);
    fetch = startFetch(*session, session->instanceUrl + next);
  }
}

CallResult<PageInfo> soqlQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                   std::string_view statement, const RecordProjection& projection,
                                   bool followPages, ProjectedRows& rows) {
  return readQueryRows(session, askQueryRows(session, statement), projection, followPages, rows);
}

}  // namespace sfprom::sfclient

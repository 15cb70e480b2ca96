#include "salesforce/composite_run.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "salesforce/batch_plan.h"
#include "sfclient/composite.h"
#include "sfclient/query.h"
#include "sfclient/query_decode.h"
#include "sfclient/service_errors.h"

namespace sfprom::salesforce {

namespace {

using sfclient::CallFailure;
using sfclient::FailedStep;
using sfclient::SalesforceSession;

bool refused(const CallFailure& failure) {
  return failure.step == FailedStep::status && failure.status == 401;
}

// One batch: its queries' next paths go out together until every query has its last page.
void runBatch(std::shared_ptr<SalesforceSession>& session, SessionSource& source,
              const std::vector<QueryJob>& jobs, const std::vector<std::size_t>& members,
              std::vector<QueryRead>& reads) {
  std::vector<std::size_t> pending = members;
  std::vector<std::string> paths;
  for (std::size_t job : members) paths.push_back(sfclient::queryPath(*session, jobs[job].statement));
  bool renewed = false;
  for (int round = 0; !pending.empty(); ++round) {
    sfclient::CallResult<std::vector<sfclient::SubrequestAnswer>> answers =
        sfclient::compositeGet(*session, paths);
    if (!answers && refused(answers.error()) && !renewed) {
      renewed = true;
      if (std::shared_ptr<SalesforceSession> fresh = source.renew(*session)) {
        session = sfclient::forkSession(*fresh);
        --round;
        continue;
      }
    }
    if (!answers) {
      for (std::size_t job : pending) reads[job].result = std::unexpected(answers.error());
      return;
    }
    std::vector<std::size_t> next;
    std::vector<std::string> nextPaths;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const std::size_t job = pending[i];
      const std::string url = session->instanceUrl + paths[i];
      sfclient::SubrequestAnswer& answer = (*answers)[i];
      QueryRead& read = reads[job];
      if (answer.status < 200 || answer.status > 299) {
        const ErrorCode code = answer.status == 401 ? ErrorCode::unauthenticated : ErrorCode::unavailable;
        read.result = sfclient::failedAt(
            FailedStep::status, Error{code, std::string(sfclient::kGeneralFailure)}, url, answer.status);
        read.result.error().serviceError = sfclient::parseServiceError(answer.body);
        continue;
      }
      Result<sfclient::PageInfo> page =
          sfclient::decodeProjectedPage(std::move(answer.body), *jobs[job].projection, read.rows);
      if (!page) {
        read.result = sfclient::failedAt(FailedStep::decoding, page.error(), url, answer.status);
        continue;
      }
      Result<std::optional<std::string>> more =
          sfclient::nextPagePath(*page, jobs[job].followPages, round + 1);
      if (!more) {
        read.result = sfclient::failedAt(FailedStep::decoding, more.error(), url, answer.status);
        continue;
      }
      if (!*more) {
        read.result = std::move(*page);
        continue;
      }
      next.push_back(job);
      nextPaths.push_back(std::move(**more));
    }
    pending = std::move(next);
    paths = std::move(nextPaths);
  }
}

}  // namespace

std::vector<QueryRead> runInBatches(SalesforceSession& session, SessionSource& source,
                                    const std::vector<QueryJob>& jobs) {
  std::vector<QueryRead> reads;
  reads.reserve(jobs.size());
  for (const QueryJob& job : jobs) reads.emplace_back(job.projection->textCount());
  const std::vector<std::vector<std::size_t>> batches =
      planBatches(jobs.size(), sfclient::kMaxCompositeQueries);
  std::vector<std::shared_ptr<SalesforceSession>> forks;
  for (std::size_t b = 0; b < batches.size(); ++b) forks.push_back(sfclient::forkSession(session));
  {
    std::vector<std::jthread> others;
    for (std::size_t b = 1; b < batches.size(); ++b)
      others.emplace_back([&, b] { runBatch(forks[b], source, jobs, batches[b], reads); });
    if (!batches.empty()) runBatch(forks[0], source, jobs, batches[0], reads);
  }
  for (const auto& fork : forks)
    if (fork->apiUsage) session.apiUsage = fork->apiUsage;
  return reads;
}

}  // namespace sfprom::salesforce

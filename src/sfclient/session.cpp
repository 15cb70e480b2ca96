#include "sfclient/session.h"

namespace sfprom::sfclient {

std::shared_ptr<SalesforceSession> newSalesforceSession(std::string url, std::string clientId,
                                                        std::string apiVersion) {
  auto session = std::make_shared<SalesforceSession>();
  if (url.empty() || url.back() != '/') url += '/';
  session->baseUrl = std::move(url);
  session->clientId = std::move(clientId);
  session->apiVersion = std::move(apiVersion);
  return session;
}

std::shared_ptr<SalesforceSession> forkSession(const SalesforceSession& session) {
  auto fork = std::make_shared<SalesforceSession>();
  fork->client = HttpClient(session.client.transport());
  fork->sessionId = session.sessionId;
  fork->user = session.user;
  fork->clientId = session.clientId;
  fork->apiVersion = session.apiVersion;
  fork->baseUrl = session.baseUrl;
  fork->instanceUrl = session.instanceUrl;
  fork->deadline = session.deadline;
  fork->maxAnswerBytes = session.maxAnswerBytes;
  fork->apiUsage = session.apiUsage;
  return fork;
}

}  // namespace sfprom::sfclient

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

}  // namespace sfprom::sfclient

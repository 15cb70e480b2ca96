#include "salesforce.h"

#include <array>
#include <string>
#include <utility>

#include "log.h"

namespace sfprom {

namespace {

// Record types the organisation knows by name; only the full 18-character ids are recognised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> recordTypeNames{{
    {"0122p000000VgwkAAC", "Support Informatique"},
    {"0122p000000VgwpAAC", "Service Clients"},
}};

void nameRecordType(SalesforceRecord& row) {
  auto it = row.find("RecordTypeId");
  if (it == row.end()) return;
  const std::string* id = it->second.text();
  if (!id) return;
  for (const auto& [key, name] : recordTypeNames)
    if (*id == key) {
      it->second = Value(std::string(name));
      return;
    }
}

}  // namespace

std::shared_ptr<SalesforceSession> sfLogin(std::string_view URL, std::string_view ClientID,
                                           std::string_view APIVersion, std::string_view User,
                                           std::string_view Password, std::string_view SecurityToken) {
  auto session = newSalesforceSession(std::string(URL), std::string(ClientID), std::string(APIVersion));
  if (auto status = passwordLogin(*session, User, Password, SecurityToken); !status)
    logFatal("Erreur à l'authentification pour", User);
  return session;
}

std::vector<SalesforceRecord> CountSFCases(const std::shared_ptr<SalesforceSession>& session) {
  auto page = soqlQuery(session, caseQuery);
  if (!page) {
    logLine("Erreur '", page.error(), "' pendant la requete :", caseQuery);
    return {};
  }
  for (auto& row : page->records) nameRecordType(row);
  return std::move(page->records);
}

std::vector<SalesforceRecord> CountSFOrders(const std::shared_ptr<SalesforceSession>& session) {
  auto page = soqlQuery(session, orderQuery);
  if (!page) {
    logLine("Erreur", page.error(), "pendant la requete :", orderQuery);
    return {};
  }
  return std::move(page->records);
}

}  // namespace sfprom

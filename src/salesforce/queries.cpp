#include "salesforce/queries.h"

#include <array>
#include <string>
#include <utility>

#include "base/log.h"
#include "salesforce/client_log.h"
#include "sfclient/query.h"

namespace sfprom::salesforce {

namespace {

using sfclient::SalesforceRecord;

// Record types the organisation knows by name; only the full 18-character ids are recognised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kRecordTypeNames{{
    {"0122p000000VgwkAAC", "Support Informatique"},
    {"0122p000000VgwpAAC", "Service Clients"},
}};

void nameRecordType(SalesforceRecord& row) {
  auto it = row.find("RecordTypeId");
  if (it == row.end()) return;
  const std::string* id = it->second.text();
  if (!id) return;
  for (const auto& [key, name] : kRecordTypeNames)
    if (*id == key) {
      it->second = Value(std::string(name));
      return;
    }
}

}  // namespace

std::vector<SalesforceRecord> countCases(const std::shared_ptr<sfclient::SalesforceSession>& session) {
  auto page = sfclient::soqlQuery(session, kCaseQuery);
  if (!page) {
    logQueryFailure(page.error());
    logLine("Erreur '", page.error().error, "' pendant la requete :", kCaseQuery);
    return {};
  }
  for (auto& row : page->records) nameRecordType(row);
  return std::move(page->records);
}

std::vector<SalesforceRecord> countOrders(const std::shared_ptr<sfclient::SalesforceSession>& session) {
  auto page = sfclient::soqlQuery(session, kOrderQuery);
  if (!page) {
    logQueryFailure(page.error());
    logLine("Erreur", page.error().error, "pendant la requete :", kOrderQuery);
    return {};
  }
  return std::move(page->records);
}

}  // namespace sfprom::salesforce

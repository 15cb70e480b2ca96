// The two aggregate queries whose rows become the salesforce_* metrics.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sfclient/query_page.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// Open cases grouped by eight fields; rows carry "Name" (owner), "Organisation" (account) and the
// count under kCountField.
inline constexpr std::string_view kCaseQuery =
    "SELECT Status, Categorie_de_Requete__c, Sous_Categorie__c, Owner.Name, Type, RecordTypeId, Subject, "
    "Account.Name Organisation, COUNT(Id) FROM Case WHERE Status != 'Closed' AND Status != 'Freezing' AND "
    "Status != 'Cooling' AND Status != 'Merged' GROUP BY Status, Categorie_de_Requete__c, Sous_Categorie__c, "
    "Owner.Name, RecordTypeId, Type, Subject, Account.Name";

// All orders grouped by status, owner ("Owner") and secondary technical resource ("Secondary").
inline constexpr std::string_view kOrderQuery =
    "SELECT Status, Owner.Name Owner, Ressource_Technique_Secondaire__r.Name Secondary, COUNT(Id) FROM Order "
    "GROUP BY Status, Owner.Name, Ressource_Technique_Secondaire__r.Name";

// The column under which Salesforce returns the first unnamed aggregate, COUNT(Id) here.
inline constexpr std::string_view kCountField = "expr0";

// The case rows in Salesforce's order, known record-type ids replaced by their names. A failed
// query is logged and gives no rows.
std::vector<sfclient::SalesforceRecord> countCases(
    const std::shared_ptr<sfclient::SalesforceSession>& session);

// The order rows, unchanged. A failed query is logged and gives no rows.
std::vector<sfclient::SalesforceRecord> countOrders(
    const std::shared_ptr<sfclient::SalesforceSession>& session);

}  // namespace sfprom::salesforce

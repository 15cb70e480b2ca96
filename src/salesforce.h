// The exporter's use of Salesforce: the login that every scrape and diagnostic request opens, and
// the two aggregate queries whose rows become the salesforce_* metrics.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sfclient/query.h"
#include "sfclient/session.h"

namespace sfprom {

// Open cases grouped by eight fields; rows carry "Name" (owner), "Organisation" (account) and the
// count as "expr0".
inline constexpr std::string_view caseQuery =
    "SELECT Status, Categorie_de_Requete__c, Sous_Categorie__c, Owner.Name, Type, RecordTypeId, Subject, "
    "Account.Name Organisation, COUNT(Id) FROM Case WHERE Status != 'Closed' AND Status != 'Freezing' AND "
    "Status != 'Cooling' AND Status != 'Merged' GROUP BY Status, Categorie_de_Requete__c, Sous_Categorie__c, "
    "Owner.Name, RecordTypeId, Type, Subject, Account.Name";

// All orders grouped by status, owner ("Owner") and secondary technical resource ("Secondary").
inline constexpr std::string_view orderQuery =
    "SELECT Status, Owner.Name Owner, Ressource_Technique_Secondaire__r.Name Secondary, COUNT(Id) FROM Order "
    "GROUP BY Status, Owner.Name, Ressource_Technique_Secondaire__r.Name";

// A new, logged-in session. A failed login is fatal: after the client's own line it logs
// "Erreur à l'authentification pour <User>" and ends the process with exit status 1.
std::shared_ptr<SalesforceSession> sfLogin(std::string_view URL, std::string_view ClientID,
                                           std::string_view APIVersion, std::string_view User,
                                           std::string_view Password, std::string_view SecurityToken);

// The case rows in Salesforce's order, known record-type ids replaced by their names. A failed
// query is logged and gives no rows.
std::vector<SalesforceRecord> CountSFCases(const std::shared_ptr<SalesforceSession>& session);

// The order rows, unchanged. A failed query is logged and gives no rows.
std::vector<SalesforceRecord> CountSFOrders(const std::shared_ptr<SalesforceSession>& session);

}  // namespace sfprom

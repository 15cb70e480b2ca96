// The configuration sfprom uses when no file is given: the case and order metrics.
#pragma once

#include <string_view>

#include "config/metric_config.h"

namespace sfprom::config {

// Open cases grouped by eight fields; rows carry "Name" (owner), "Organisation" (account) and the
// count as "expr0".
inline constexpr std::string_view kCaseQuery =
    "SELECT Status, Categorie_de_Requete__c, Sous_Categorie__c, Owner.Name, Type, RecordTypeId, Subject, "
    "Account.Name Organisation, COUNT(Id) FROM Case WHERE Status != 'Closed' AND Status != 'Freezing' AND "
    "Status != 'Cooling' AND Status != 'Merged' GROUP BY Status, Categorie_de_Requete__c, Sous_Categorie__c, "
    "Owner.Name, RecordTypeId, Type, Subject, Account.Name";

// All orders grouped by status, owner ("Owner") and secondary technical resource ("Secondary").
inline constexpr std::string_view kOrderQuery =
    "SELECT Status, Owner.Name Owner, Ressource_Technique_Secondaire__r.Name Secondary, COUNT(Id) FROM Order "
    "GROUP BY Status, Owner.Name, Ressource_Technique_Secondaire__r.Name";

// salesforce_cases (counter by status, category, subcategory, ressource, type, recordtype, subject
// and organisation, the two known record-type ids shown by name), then salesforce_orders (counter by
// status, primary and secondary).
[[nodiscard]] QueryConfig builtinConfig();

}  // namespace sfprom::config

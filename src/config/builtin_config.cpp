#include "config/builtin_config.h"

namespace sfprom::config {

QueryConfig builtinConfig() {
  MetricConfig cases{
      .name = "salesforce_cases",
      .help =
          "Shows salesforce case by statut, category, subcategory, type, ressource, organisation and subject",
      .kind = MetricKind::counter,
      .query = std::string(kCaseQuery),
      .labels = {{"status", "Status", {}},
                 {"category", "Categorie_de_Requete__c", {}},
                 {"subcategory", "Sous_Categorie__c", {}},
                 {"ressource", "Name", {}},
                 {"type", "Type", {}},
                 // Record types the organisation knows by name; only the full 18-character ids.
                 {"recordtype",
                  "RecordTypeId",
                  {{"0122p000000VgwkAAC", "Support Informatique"},
                   {"0122p000000VgwpAAC", "Service Clients"}}},
                 {"subject", "Subject", {}},
                 {"organisation", "Organisation", {}}},
      .failureWording = FailureWording::quotedError,
  };
  MetricConfig orders{
      .name = "salesforce_orders",
      .help = "Shows salesforce orders by statut and ressources",
      .kind = MetricKind::counter,
      .query = std::string(kOrderQuery),
      .labels = {{"status", "Status", {}}, {"primary", "Owner", {}}, {"secondary", "Secondary", {}}},
      .failureWording = FailureWording::plainError,
  };
  QueryConfig config;
  config.metrics = {std::move(cases), std::move(orders)};
  return config;
}

}  // namespace sfprom::config

#include "collector.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "salesforce.h"
#include "settings.h"
#include "value/value_text.h"

namespace sfprom {

namespace {

// Row keys feeding each label, in the descriptors' label order.
constexpr std::array<std::string_view, 8> caseKeys{"Status", "Categorie_de_Requete__c", "Sous_Categorie__c", "Name",
                                                   "Type",   "RecordTypeId",            "Subject",           "Organisation"};
constexpr std::array<std::string_view, 3> orderKeys{"Status", "Owner", "Secondary"};

// A label's text. The rows are spent once their samples are made, so text moves rather than copies.
std::string labelValue(SalesforceRecord& row, std::string_view key) {
  auto member = row.find(key);
  if (member == row.end()) return valueText(Value());
  if (auto* text = std::get_if<std::string>(&member->second.data)) return std::move(*text);
  return valueText(member->second);
}

template <size_t N>
void yieldRows(metrics::Sink<metrics::Sample>& sink, const metrics::DescPtr& desc,
               std::vector<SalesforceRecord> rows, const std::array<std::string_view, N>& keys) {
  for (auto& row : rows) {
    const double* count = lookup(row, "expr0").number();
    std::vector<std::string> labelValues;
    labelValues.reserve(N);
    for (auto key : keys) labelValues.push_back(labelValue(row, key));
    auto sample = metrics::newConstSample(desc, metrics::MetricType::counter, count ? *count : 0,
                                          std::move(labelValues));
    // Decoded text is always valid UTF-8 and the label counts are fixed, so this cannot fail.
    if (!sample) logFatal(sample.error());
    sink.yield(std::move(*sample));
    row = SalesforceRecord();  // its memory serves the next samples rather than waiting for the last
  }
}

}  // namespace

salesforceCollector::salesforceCollector()
    : salesforceCase(metrics::newDesc(
          "salesforce_cases",
          "Shows salesforce case by statut, category, subcategory, type, ressource, organisation and subject",
          {"status", "category", "subcategory", "ressource", "type", "recordtype", "subject", "organisation"})),
      salesforceOrder(metrics::newDesc("salesforce_orders", "Shows salesforce orders by statut and ressources",
                                       {"status", "primary", "secondary"})) {}

void salesforceCollector::Describe(metrics::Sink<metrics::DescPtr>& sink) const {
  sink.yield(salesforceCase);
  sink.yield(salesforceOrder);
}

void salesforceCollector::Collect(metrics::Sink<metrics::Sample>& sink) const {
  const Settings& s = settings();
  auto session = sfLogin(s.sfURL, s.sfClientID, s.sfAPIVersion, s.sfUser, s.sfPassword, s.sfSecurityToken);
  yieldRows(sink, salesforceCase, CountSFCases(session), caseKeys);
  yieldRows(sink, salesforceOrder, CountSFOrders(session), orderKeys);
}

std::shared_ptr<salesforceCollector> newSalesforceCollector() { return std::make_shared<salesforceCollector>(); }

}  // namespace sfprom

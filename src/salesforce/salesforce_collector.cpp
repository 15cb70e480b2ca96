#include "salesforce/salesforce_collector.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "salesforce/login.h"
#include "salesforce/queries.h"
#include "value/value_text.h"

namespace sfprom::salesforce {

namespace {

using sfclient::SalesforceRecord;

// Row keys feeding each label, in the descriptors' label order.
constexpr std::array<std::string_view, 8> kCaseKeys{
    "Status",      "Categorie_de_Requete__c", "Sous_Categorie__c", "Name", "Type", "RecordTypeId", "Subject",
    "Organisation"};
constexpr std::array<std::string_view, 3> kOrderKeys{"Status", "Owner", "Secondary"};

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
    const double* count = lookup(row, kCountField).number();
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

SalesforceCollector::SalesforceCollector(LoginSettings login)
    : login_(std::move(login)),
      cases_(metrics::newDesc(
          "salesforce_cases",
          "Shows salesforce case by statut, category, subcategory, type, ressource, organisation and subject",
          {"status", "category", "subcategory", "ressource", "type", "recordtype", "subject",
           "organisation"})),
      orders_(metrics::newDesc("salesforce_orders", "Shows salesforce orders by statut and ressources",
                               {"status", "primary", "secondary"})) {}

void SalesforceCollector::describe(metrics::Sink<metrics::DescPtr>& sink) const {
  sink.yield(cases_);
  sink.yield(orders_);
}

void SalesforceCollector::collect(metrics::Sink<metrics::Sample>& sink) const {
  auto session = logIn(login_);
  yieldRows(sink, cases_, countCases(session), kCaseKeys);
  yieldRows(sink, orders_, countOrders(session), kOrderKeys);
}

}  // namespace sfprom::salesforce

// Decoding cost per row of a query answer shaped like the case query's: eight grouped fields of
// realistic text (some null, some accented) and a count.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sfclient/query_decode.h"

namespace {

std::string caseAnswer(int rows) {
  std::string body = "{\"totalSize\": " + std::to_string(rows) + ", \"done\": true, \"records\": [";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ", ";
    body +=
        "{\"attributes\": {\"type\": \"AggregateResult\"}, \"Status\": \"Waiting on Customer\", "
        "\"Categorie_de_Requete__c\": \"Réseau\", \"Sous_Categorie__c\": " +
        std::string(i % 3 == 0 ? "null" : "\"VPN\"") + ", \"Name\": \"François Petit " + std::to_string(i) +
        "\", \"Type\": \"Demande\", \"RecordTypeId\": \"0122p000000VgwkAAC\", "
        "\"Subject\": \"Demande d'accès au partage\", \"Organisation\": \"Mairie de Villeneuve\", "
        "\"expr0\": " +
        std::to_string(i % 17 + 1) + "}";
  }
  return body + "]}";
}

void BM_DecodeCaseAnswer(benchmark::State& state) {
  const std::string body = caseAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto page = sfprom::sfclient::decodeQueryPage(body);
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeCaseAnswer)->Arg(2000);

// The same answer read as a scrape reads it: only the case metric's eight fields and its count.
void BM_ProjectCaseAnswer(benchmark::State& state) {
  using namespace sfprom::sfclient;
  const std::string body = caseAnswer(static_cast<int>(state.range(0)));
  const std::vector<std::string> fields = {"Status",
                                           "Categorie_de_Requete__c",
                                           "Sous_Categorie__c",
                                           "Name",
                                           "Type",
                                           "RecordTypeId",
                                           "Subject",
                                           "Organisation"};
  const RecordProjection projection(fields, "expr0");
  for (auto _ : state) {
    ProjectedRows rows(fields.size());
    benchmark::DoNotOptimize(decodeProjectedPage(body, projection, rows));
    benchmark::DoNotOptimize(rows.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ProjectCaseAnswer)->Arg(2000);

}  // namespace

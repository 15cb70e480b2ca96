// Encoding cost per sample of the text and delimited-protobuf expositions, and of a whole gathering,
// for a family shaped like the case metric (eight labels of realistic text).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "exposition/byte_sink.h"
#include "exposition/exposition.h"
#include "exposition/negotiation.h"
#include "metrics/collector.h"
#include "metrics/family.h"
#include "metrics/registry.h"
#include "scrape/idle_release.h"

namespace {

using namespace sfprom::metrics;
using sfprom::Deadline;
using sfprom::exposition::ByteSink;
using sfprom::exposition::encode;
using sfprom::exposition::Format;

// As the Salesforce collector makes them: labels written into one store.
std::vector<Sample> caseSamples(const DescPtr& desc, int n) {
  std::vector<Sample> samples;
  samples.reserve(n);
  LabelStore store;
  for (int i = 0; i < n; ++i) {
    const std::string category = "Réseau " + std::to_string(i % 7);
    const std::string owner = "Amélie Durand " + std::to_string(i);
    const std::string_view values[] = {"In Progress",
                                       category,
                                       "VPN",
                                       owner,
                                       "Incident",
                                       "Support Informatique",
                                       "Impossible de se connecter",
                                       "Hôtel du Lac"};
    samples.push_back(newSample(store, desc, MetricType::counter, i % 13 + 1, values));
  }
  return samples;
}

DescPtr caseDesc() {
  return newDesc(
      "salesforce_cases", "Shows salesforce case by statut",
      {"status", "category", "subcategory", "ressource", "type", "recordtype", "subject", "organisation"});
}

class CountingSink final : public ByteSink {
 public:
  bool write(std::string_view bytes) override {
    size += bytes.size();
    return true;
  }
  std::size_t size = 0;
};

void encodeBench(benchmark::State& state, Format format) {
  auto desc = caseDesc();
  std::vector<Family> families{
      {desc->name, desc->help, MetricType::counter, caseSamples(desc, state.range(0))}};
  for (auto _ : state) {
    CountingSink sink;
    benchmark::DoNotOptimize(encode(format, families, sink));
    benchmark::DoNotOptimize(sink.size);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EncodeText(benchmark::State& state) { encodeBench(state, Format::text); }
void BM_EncodeDelimited(benchmark::State& state) { encodeBench(state, Format::protoDelimited); }
BENCHMARK(BM_EncodeText)->Arg(2500);
BENCHMARK(BM_EncodeDelimited)->Arg(2500);

class FixedCollector final : public Collector {
 public:
  explicit FixedCollector(int n) : desc_(caseDesc()), samples_(caseSamples(desc_, n)) {}
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    for (const auto& s : samples_) sink.yield(s);
  }

 private:
  DescPtr desc_;
  std::vector<Sample> samples_;
};

void BM_Gather(benchmark::State& state) {
  // As sfprom runs: freed memory kept for the next gathering rather than faulted in afresh.
  sfprom::scrape::keepFreedMemoryForReuse();
  Registry registry;
  (void)registry.add(std::make_shared<FixedCollector>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(registry.gather());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Gather)->Arg(2500);

}  // namespace

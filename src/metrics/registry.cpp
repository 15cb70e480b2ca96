#include "metrics/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "metrics/names.h"
#include "metrics/quote.h"
#include "metrics/utf8.h"

#if __has_include("metrics/process_collector.h")
#include "metrics/process_collector.h"
#define SFPROM_HAS_PROCESS_COLLECTOR 1
#endif
#if __has_include("metrics/runtime_collector.h")
#include "metrics/runtime_collector.h"
#define SFPROM_HAS_RUNTIME_COLLECTOR 1
#endif

namespace sfprom::metrics {

namespace {

// 0xFF never occurs in UTF-8, so joined keys cannot be confused with one another.
constexpr char kSeparator = '\xff';

class DescList final : public Sink<DescPtr> {
 public:
  void yield(DescPtr desc) override { descs.push_back(std::move(desc)); }
  std::vector<DescPtr> descs;
};

std::string describe(const Desc& desc) {
  std::string text =
      "Desc{fqName: " + quotedText(desc.name) + ", help: " + quotedText(desc.help) + ", constLabels: {";
  for (std::size_t i = 0; i < desc.constLabels.size(); ++i) {
    if (i > 0) text += ',';
    text += desc.constLabels[i].first + "=" + quotedText(desc.constLabels[i].second);
  }
  text += "}, variableLabels: [";
  for (std::size_t i = 0; i < desc.variableLabels.size(); ++i) {
    if (i > 0) text += ' ';
    text += desc.variableLabels[i];
  }
  return text + "]}";
}

std::vector<std::string_view> labelNames(const Desc& desc) {
  std::vector<std::string_view> names;
  names.reserve(desc.constLabels.size() + desc.variableLabels.size());
  for (const auto& pair : desc.constLabels) names.push_back(pair.first);
  for (const auto& name : desc.variableLabels) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

Status validate(const Desc& desc) {
  auto invalid = [&](std::string why) {
    return fail("descriptor " + describe(desc) + " is invalid: " + why);
  };
  if (!isValidMetricName(desc.name)) return invalid(quotedText(desc.name) + " is not a valid metric name");
  for (const auto& [name, value] : desc.constLabels) {
    if (!isValidLabelName(name)) return invalid(quotedText(name) + " is not a valid label name");
    if (!isValidUtf8(value)) return invalid("label value " + quotedText(value) + " is not valid UTF-8");
  }
  for (const auto& name : desc.variableLabels)
    if (!isValidLabelName(name)) return invalid(quotedText(name) + " is not a valid label name");
  auto names = labelNames(desc);
  if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
    return invalid("duplicate label name " + quotedText(*twice));
  return {};
}

std::string identityOf(const Desc& desc) {
  std::string key = desc.name;
  for (const auto& pair : desc.constLabels) {
    key += kSeparator;
    key += pair.second;
  }
  return key;
}

std::string dimensionsOf(const Desc& desc) {
  std::string key = desc.help;
  for (std::string_view name : labelNames(desc)) {
    key += kSeparator;
    key += name;
  }
  return key;
}

}  // namespace

Status Registry::Register(std::shared_ptr<const Collector> collector) {
  if (!collector) return fail("cannot register a null collector");
  DescList described;
  collector->Describe(described);

  std::unique_lock lock(mutex_);
  if (std::find(collectors_.begin(), collectors_.end(), collector) != collectors_.end())
    return fail("duplicate metrics collector registration attempted");

  std::unordered_set<std::string> newIdentities;
  std::unordered_map<std::string, std::string> newDimensions;
  for (const DescPtr& desc : described.descs) {
    if (!desc) return fail("collector described a null descriptor");
    if (auto valid = validate(*desc); !valid) return valid;
    std::string identity = identityOf(*desc);
    if (identities_.contains(identity))
      return fail("descriptor " + describe(*desc) +
                  " already exists with the same fully-qualified name and const label values");
    newIdentities.insert(std::move(identity));  // a collector may describe one descriptor twice

    std::string dimensions = dimensionsOf(*desc);
    if (auto known = dimensionsByName_.find(desc->name); known != dimensionsByName_.end()) {
      if (known->second != dimensions)
        return fail("a previously registered descriptor with the same fully-qualified name as " +
                    describe(*desc) + " has different label names or a different help string");
    } else if (auto [mine, added] = newDimensions.try_emplace(desc->name, dimensions);
               !added && mine->second != dimensions) {
      return fail(
          "descriptors reported by collector have inconsistent label names or help strings for the same "
          "fully-qualified name, offending descriptor: " +
          describe(*desc));
    }
  }

  identities_.merge(newIdentities);
  dimensionsByName_.merge(newDimensions);
  collectors_.push_back(std::move(collector));
  return {};
}

Registry::Gathered Registry::Gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::shared_lock lock(mutex_);
    collectors = collectors_;
  }
  return gather(collectors);
}

Registry& defaultRegistry() {
  static Registry& registry = *[] {
    auto* created = new Registry;  // never destroyed: see the header
    std::vector<std::shared_ptr<const Collector>> standard;
#ifdef SFPROM_HAS_PROCESS_COLLECTOR
    standard.push_back(newProcessStatsCollector());
#endif
#ifdef SFPROM_HAS_RUNTIME_COLLECTOR
    standard.push_back(newRuntimeStatsCollector());
#endif
    mustRegister(*created, std::move(standard));
    return created;
  }();
  return registry;
}

void mustRegister(Registry& registry, std::vector<std::shared_ptr<const Collector>> collectors) {
  for (auto& collector : collectors)
    if (auto registered = registry.Register(std::move(collector)); !registered) {
      std::string text = registered.error().message + "\n";
      // One write, as every line on standard error; nothing more can be done if it fails.
      (void)!::write(STDERR_FILENO, text.data(), text.size());
      std::_Exit(2);
    }
}

}  // namespace sfprom::metrics

#include "metrics/registry.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/quote.h"
#include "base/utf8.h"
#include "metrics/names.h"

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
    return fail(ErrorCode::invalidArgument, "descriptor " + describe(desc) + " is invalid: " + why);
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

Status Registry::add(std::shared_ptr<const Collector> collector) {
  if (!collector) return fail(ErrorCode::invalidArgument, "cannot register a null collector");
  DescList described;
  collector->describe(described);

  std::unique_lock lock(mutex_);
  if (std::find(collectors_.begin(), collectors_.end(), collector) != collectors_.end())
    return fail(ErrorCode::invalidArgument, "duplicate metrics collector registration attempted");

  std::unordered_set<std::string> newIdentities;
  std::unordered_map<std::string, std::string> newDimensions;
  for (const DescPtr& desc : described.descs) {
    if (!desc) return fail(ErrorCode::invalidArgument, "collector described a null descriptor");
    if (auto valid = validate(*desc); !valid) return valid;
    std::string identity = identityOf(*desc);
    if (identities_.contains(identity))
      return fail(ErrorCode::invalidArgument,
                  "descriptor " + describe(*desc) +
                      " already exists with the same fully-qualified name and const label values");
    newIdentities.insert(std::move(identity));  // a collector may describe one descriptor twice

    std::string dimensions = dimensionsOf(*desc);
    if (auto known = dimensionsByName_.find(desc->name); known != dimensionsByName_.end()) {
      if (known->second != dimensions)
        return fail(ErrorCode::invalidArgument,
                    "a previously registered descriptor with the same fully-qualified name as " +
                        describe(*desc) + " has different label names or a different help string");
    } else if (auto [mine, added] = newDimensions.try_emplace(desc->name, dimensions);
               !added && mine->second != dimensions) {
      return fail(
          ErrorCode::invalidArgument,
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

Gathered Registry::gather(const Deadline& deadline) const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::shared_lock lock(mutex_);
    collectors = collectors_;
  }
  return metrics::gather(collectors, deadline);
}

Status addAll(Registry& registry, std::vector<std::shared_ptr<const Collector>> collectors) {
  for (auto& collector : collectors)
    if (Status added = registry.add(std::move(collector)); !added) return added;
  return {};
}

}  // namespace sfprom::metrics

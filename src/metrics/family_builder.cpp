#include "metrics/family_builder.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "base/utf8.h"
#include "metrics/names.h"
#include "metrics/proto_model.h"

namespace sfprom::metrics {

namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashLabels(std::uint32_t family, const std::vector<LabelPair>& labels) {
  std::hash<std::string_view> hash;
  std::size_t seed = family;
  for (const auto& [name, value] : labels) {
    seed = combine(seed, hash(name));
    seed = combine(seed, hash(value));
  }
  return seed;
}

// Label values compared pair by pair; the count first, so that the order stays reproducible even
// for samples of one name whose label names differ.
bool byLabelValues(const Sample& a, const Sample& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
  for (std::size_t i = 0; i < a.labels.size(); ++i)
    if (int c = a.labels[i].second.compare(b.labels[i].second); c != 0) return c < 0;
  return false;
}

// Sorts positions rather than the samples themselves, then moves each sample once: a sample is
// large to move and a family may hold thousands.
void sortSamples(std::vector<Sample>& samples) {
  std::vector<std::uint32_t> order(samples.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return byLabelValues(samples[a], samples[b]); });
  std::vector<Sample> sorted;
  sorted.reserve(samples.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(samples[i]));
  samples = std::move(sorted);
}

std::optional<Error> combined(std::vector<Error> errors) {
  if (errors.empty()) return std::nullopt;
  if (errors.size() == 1) return std::move(errors.front());
  std::string text = std::to_string(errors.size()) + " error(s) occurred:";
  for (const Error& e : errors) {
    text += "\n* ";
    text += e.message;
  }
  return Error{ErrorCode::invalidArgument, std::move(text)};
}

}  // namespace

bool FamilyBuilder::KeyEqual::operator()(const SampleKey& a, const SampleKey& b) const {
  if (a.family != b.family) return false;
  const std::vector<Sample>& samples = (*families)[a.family].samples;
  return samples[a.index].labels == samples[b.index].labels;
}

void FamilyBuilder::reject(const std::string& name, const Sample& sample, std::string_view why) {
  std::string text = "collected metric ";
  text += quotedText(name);
  text += " { ";
  text += oneLineText(toProto(sample));
  text += "} ";
  text += why;
  errors_.push_back(Error{ErrorCode::invalidArgument, std::move(text)});
}

void FamilyBuilder::reject(const Family& family, const Sample& sample, std::string_view why) {
  reject(family.name, sample, why);
}

bool FamilyBuilder::findFamily(const Sample& sample, std::uint32_t& family) {
  const Desc* desc = sample.desc.get();
  auto it = familyByDesc_.find(desc);
  if (it == familyByDesc_.end()) {
    if (!isValidMetricName(desc->name)) {
      reject(desc->name, sample, "has an invalid metric name");
      return false;
    }
    auto [byName, created] =
        familyByName_.try_emplace(desc->name, static_cast<std::uint32_t>(families_.size()));
    if (created) families_.push_back(Family{desc->name, desc->help, sample.type, {}});
    bool helpAgrees = families_[byName->second].help == desc->help;
    it = familyByDesc_.emplace(desc, DescEntry{sample.desc, byName->second, helpAgrees}).first;
  }
  const Family& found = families_[it->second.family];
  if (!it->second.helpAgrees) {
    reject(found, sample,
           "has help " + quotedText(desc->help) + " but should have " + quotedText(found.help));
    return false;
  }
  if (sample.type != found.type) {
    reject(found, sample, "should be a " + std::string(typeName(found.type)));
    return false;
  }
  family = it->second.family;
  return true;
}

bool FamilyBuilder::checkLabels(const Family& family, Sample& sample) {
  auto byName = [](const LabelPair& a, const LabelPair& b) { return a.first < b.first; };
  if (!std::is_sorted(sample.labels.begin(), sample.labels.end(), byName))
    std::stable_sort(sample.labels.begin(), sample.labels.end(), byName);
  for (std::size_t i = 0; i < sample.labels.size(); ++i) {
    const auto& [name, value] = sample.labels[i];
    if (i > 0 && name == sample.labels[i - 1].first) {
      reject(family, sample, "has two or more labels with the same name: " + quotedText(name));
      return false;
    }
    if (!isValidLabelName(name)) {
      reject(family, sample, "has a label with an invalid name: " + quotedText(name));
      return false;
    }
    if (sample.type == MetricType::summary && name == "quantile") {
      reject(family, sample, "must not have an explicit \"quantile\" label");
      return false;
    }
    if (!isValidUtf8(value)) {
      reject(family, sample,
             "has a label named " + quotedText(name) + " whose value is not utf8: " + quotedText(value));
      return false;
    }
  }
  return true;
}

void FamilyBuilder::add(Sample sample) {
  if (!sample.desc) {
    errors_.push_back(Error{ErrorCode::internal, "collected a sample without descriptor"});
    return;
  }
  std::uint32_t index;
  if (!findFamily(sample, index)) return;
  Family& family = families_[index];
  if (!checkLabels(family, sample)) return;

  std::size_t hash = hashLabels(index, sample.labels);
  family.samples.push_back(std::move(sample));
  auto position = static_cast<std::uint32_t>(family.samples.size() - 1);
  if (seen_.insert(SampleKey{index, position, hash}).second) return;

  Sample duplicate = std::move(family.samples.back());
  family.samples.pop_back();
  reject(family, duplicate, "was collected before with the same name and label values");
}

Gathered FamilyBuilder::finish() && {
  seen_.clear();  // its keys are positions, which sorting is about to change
  std::erase_if(families_, [](const Family& f) { return f.samples.empty(); });
  for (Family& family : families_) sortSamples(family.samples);
  std::sort(families_.begin(), families_.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  familyByName_.clear();
  familyByDesc_.clear();
  return Gathered{std::move(families_), combined(std::move(errors_))};
}

}  // namespace sfprom::metrics

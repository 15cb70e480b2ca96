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

// Label values compared pair by pair, in three ways (below 0, 0, above 0); the count first, so that
// the order stays reproducible even for samples of one name whose label names differ.
int compareLabelValues(const Sample& a, const Sample& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.labels.size(); ++i)
    if (int c = a.labels[i].second.compare(b.labels[i].second); c != 0) return c;
  return 0;
}

// The errors in the order their samples arrived.
std::optional<Error> combined(std::vector<std::pair<std::uint64_t, Error>> errors) {
  if (errors.empty()) return std::nullopt;
  std::stable_sort(errors.begin(), errors.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (errors.size() == 1) return std::move(errors.front().second);
  std::string text = std::to_string(errors.size()) + " error(s) occurred:";
  for (const auto& [arrival, e] : errors) {
    text += "\n* ";
    text += e.message;
  }
  return Error{ErrorCode::invalidArgument, std::move(text)};
}

}  // namespace

void FamilyBuilder::reject(const std::string& name, const Sample& sample, std::string_view why) {
  std::string text = "collected metric ";
  text += quotedText(name);
  text += " { ";
  text += oneLineText(toProto(sample));
  text += "} ";
  text += why;
  errors_.emplace_back(arrived_, Error{ErrorCode::invalidArgument, std::move(text)});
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
    if (created) {
      families_.push_back(Family{desc->name, desc->help, sample.type, {}});
      arrivals_.emplace_back();
    }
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
  ++arrived_;
  if (!sample.desc) {
    errors_.emplace_back(arrived_, Error{ErrorCode::internal, "collected a sample without descriptor"});
    return;
  }
  std::uint32_t index;
  if (!findFamily(sample, index)) return;
  Family& family = families_[index];
  if (!checkLabels(family, sample)) return;
  family.samples.push_back(std::move(sample));
  arrivals_[index].push_back(arrived_);
}

// Sorts positions rather than the samples themselves, then moves each sample once: a sample is
// large to move and a family may hold thousands. Samples of equal label values end up next to one
// another in arrival order, so a duplicate is found among its neighbours.
void FamilyBuilder::sortAndDropDuplicates(Family& family, std::vector<std::uint64_t>& arrivals) {
  std::vector<Sample>& samples = family.samples;
  std::vector<std::uint32_t> order(samples.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = compareLabelValues(samples[a], samples[b]);
    return c != 0 ? c < 0 : arrivals[a] < arrivals[b];
  });
  std::vector<Sample> sorted;
  sorted.reserve(samples.size());
  std::size_t runStart = 0;  // in sorted: the first sample whose label values equal the last's
  for (std::uint32_t i : order) {
    Sample& sample = samples[i];
    if (!sorted.empty() && compareLabelValues(sorted.back(), sample) != 0) runStart = sorted.size();
    // Samples of equal values may still differ in label names; only equal pairs repeat a sample.
    bool repeated = false;
    for (std::size_t k = runStart; k < sorted.size() && !repeated; ++k)
      repeated = sorted[k].labels == sample.labels;
    if (!repeated) {
      sorted.push_back(std::move(sample));
      continue;
    }
    const std::uint64_t arrivedNow = arrived_;
    arrived_ = arrivals[i];  // the error takes its place among those of its arrival
    reject(family, sample, "was collected before with the same name and label values");
    arrived_ = arrivedNow;
  }
  samples = std::move(sorted);
}

Gathered FamilyBuilder::finish() && {
  for (std::size_t f = 0; f < families_.size(); ++f) sortAndDropDuplicates(families_[f], arrivals_[f]);
  std::erase_if(families_, [](const Family& f) { return f.samples.empty(); });
  std::sort(families_.begin(), families_.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  familyByName_.clear();
  familyByDesc_.clear();
  return Gathered{std::move(families_), combined(std::move(errors_))};
}

}  // namespace sfprom::metrics

#include "metrics/family_builder.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "base/utf8.h"
#include "metrics/label_order.h"
#include "metrics/names.h"
#include "metrics/proto_model.h"

namespace sfprom::metrics {

namespace {

// Puts samples[order[k]] at k for each k, moving each sample once or twice.
void permute(std::vector<Sample>& samples, std::vector<std::uint32_t>& order) {
  for (std::uint32_t k = 0; k < order.size(); ++k) {
    if (order[k] == k) continue;
    Sample held = std::move(samples[k]);
    std::uint32_t to = k;
    while (order[to] != k) {
      const std::uint32_t from = order[to];
      samples[to] = std::move(samples[from]);
      order[to] = to;
      to = from;
    }
    samples[to] = std::move(held);
    order[to] = to;
  }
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

FamilyBuilder::DescEntry* FamilyBuilder::findFamily(const Sample& sample) {
  const Desc* desc = sample.desc.get();
  auto known = familyByDesc_.find(desc);
  if (known == familyByDesc_.end()) {
    if (!isValidMetricName(desc->name)) {
      reject(desc->name, sample, "has an invalid metric name");
      return nullptr;
    }
    auto [byName, created] =
        familyByName_.try_emplace(desc->name, static_cast<std::uint32_t>(families_.size()));
    if (created) {
      families_.push_back(Family{desc->name, desc->help, sample.type, {}});
      arrivals_.emplace_back();
    }
    bool helpAgrees = families_[byName->second].help == desc->help;
    known = familyByDesc_.emplace(desc, DescEntry{sample.desc, byName->second, helpAgrees}).first;
  }
  DescEntry& entry = known->second;
  const Family& found = families_[entry.family];
  if (!entry.helpAgrees) {
    reject(found, sample,
           "has help " + quotedText(desc->help) + " but should have " + quotedText(found.help));
    return nullptr;
  }
  if (sample.type != found.type) {
    reject(found, sample, "should be a " + std::string(typeName(found.type)));
    return nullptr;
  }
  return &entry;
}

bool FamilyBuilder::checkLabels(const Family& family, Sample& sample) {
  auto byName = [](const Label& a, const Label& b) { return a.first < b.first; };
  bool sorted = true;
  for (std::size_t i = 1; i < sample.labels.size() && sorted; ++i)
    sorted = !byName(sample.labels[i], sample.labels[i - 1]);
  if (!sorted) {
    std::vector<Label> labels(sample.labels.begin(), sample.labels.end());
    std::stable_sort(labels.begin(), labels.end(), byName);
    sample.labels = LabelSet(labels);
  }
  for (std::size_t i = 0; i < sample.labels.size(); ++i) {
    const auto [name, value] = sample.labels[i];
    if (i > 0 && name == sample.labels[i - 1].first) {
      reject(family, sample, "has two or more labels with the same name: " + quotedText(name));
      return false;
    }
    if (!isValidLabelName(name)) {
      reject(family, sample, "has a label with an invalid name: " + quotedText(name));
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
  DescEntry* entry = findFamily(sample);
  if (entry == nullptr) return;
  Family& family = families_[entry->family];
  if (!checkLabels(family, sample)) return;
  family.samples.push_back(std::move(sample));
  arrivals_[entry->family].push_back(arrived_);
}

// Sorts positions rather than the samples themselves, then moves each sample once: a sample is
// large to move and a family may hold thousands. Samples of equal label values end up next to one
// another in arrival order, so a duplicate is found among its neighbours.
void FamilyBuilder::sortAndDropDuplicates(Family& family, std::vector<std::uint64_t>& arrivals) {
  std::vector<Sample>& samples = family.samples;
  const std::vector<std::uint32_t> sorted = orderByLabelValues(samples, arrivals);
  // The kept samples in order, then the dropped ones, which are cut off after moving.
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> dropped;
  order.reserve(samples.size());
  std::size_t runStart = 0;  // in order: the first sample whose label values equal the last's
  for (const std::uint32_t i : sorted) {
    const Sample& sample = samples[i];
    // Samples of equal pairs sort next to one another, after any of equal values but other names.
    if (order.empty() || !sameLabelValues(samples[order.back()].labels, sample.labels))
      runStart = order.size();
    bool repeated = false;
    for (std::size_t k = runStart; k < order.size() && !repeated; ++k)
      repeated = samples[order[k]].labels == sample.labels;
    if (!repeated) {
      order.push_back(i);
      continue;
    }
    dropped.push_back(i);
    const std::uint64_t arrivedNow = arrived_;
    arrived_ = arrivals[i];  // the error takes its place among those of its arrival
    reject(family, sample, "was collected before with the same name and label values");
    arrived_ = arrivedNow;
  }
  const std::size_t kept = order.size();
  order.insert(order.end(), dropped.begin(), dropped.end());
  permute(samples, order);
  samples.resize(kept);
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

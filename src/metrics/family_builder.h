// Builds the families of one gathering from samples in the order they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "metrics/collector.h"
#include "metrics/family.h"
#include "metrics/gathering.h"

namespace sfprom::metrics {

// Checks each sample as it comes and keeps it when it passes; a sample that fails is dropped and
// its error recorded. A sample must agree with the family of its name gathered so far (same help
// text, same type), have valid, unique label names and label values in valid UTF-8, and differ
// from every earlier sample of its name in at least one label pair. The first sample of a name
// fixes its family's help text and type, even when it is then dropped. One builder per gathering,
// used by one thread.
class FamilyBuilder {
 public:
  FamilyBuilder() = default;
  FamilyBuilder(const FamilyBuilder&) = delete;
  FamilyBuilder& operator=(const FamilyBuilder&) = delete;

  void add(Sample sample);

  // The families that received a sample, sorted, and the combined error (see Gathered).
  [[nodiscard]] Gathered finish() &&;

 private:
  struct DescEntry {
    DescPtr keepAlive;  // so that no other descriptor can take this address during the gathering
    std::uint32_t family;
    bool helpAgrees;
  };
  // The descriptor entry of sample, its family created on first sight; nullptr (with an error
  // recorded) when the sample does not agree with that family.
  [[nodiscard]] DescEntry* findFamily(const Sample& sample);
  [[nodiscard]] bool checkLabels(const Family& family, Sample& sample);
  void reject(const Family& family, const Sample& sample, std::string_view why);
  void reject(const std::string& name, const Sample& sample, std::string_view why);
  // Sorts a family's samples and drops each that repeats the labels of an earlier arrival.
  void sortAndDropDuplicates(Family& family, std::vector<std::uint64_t>& arrivals);

  std::vector<Family> families_;
  std::unordered_map<std::string, std::uint32_t> familyByName_;
  std::unordered_map<const Desc*, DescEntry> familyByDesc_;
  // When each kept sample arrived, per family and in the order of its samples: duplicates are found
  // after sorting, the later arrival being the one dropped, and errors are told in arrival order.
  std::vector<std::vector<std::uint64_t>> arrivals_;
  std::uint64_t arrived_ = 0;
  std::vector<std::pair<std::uint64_t, Error>> errors_;  // with the arrival of the sample at fault
};

}  // namespace sfprom::metrics

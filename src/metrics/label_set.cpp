#include "metrics/label_set.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace sfprom::metrics {

namespace {

// Blocks start small, for collectors of a few samples, and grow to a size that malloc still serves
// from its reused heap rather than from fresh pages.
constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kLargestBlock = 64 * 1024;

}  // namespace

LabelSet::LabelSet(std::span<const LabelPair> pairs) {
  *this = LabelStore().add(pairs.size(), [&](std::size_t i) -> Label { return pairs[i]; });
}

LabelSet::LabelSet(std::span<const Label> labels) { *this = LabelStore().add(labels); }

std::vector<LabelPair> LabelSet::pairs() const {
  std::vector<LabelPair> out;
  out.reserve(size_);
  for (const auto& [name, value] : *this) out.emplace_back(name, value);
  return out;
}

bool operator==(const LabelSet& a, const LabelSet& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool LabelStore::fits(std::size_t bytes) {
  const std::size_t at = (used_ + alignof(LabelSet::Entry) - 1) & ~(alignof(LabelSet::Entry) - 1);
  return block_ && at <= size_ && size_ - at >= bytes;
}

void LabelStore::startBlock(std::size_t bytes) {
  // Offsets are 32 bits; no label set comes near 4 GiB, but a wrong offset would be read as text.
  if (bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("label set over 4 GiB");
  size_ = std::max(bytes, std::clamp(2 * size_, kFirstBlock, kLargestBlock));
  block_ = std::make_shared_for_overwrite<char[]>(size_);
  used_ = 0;
}

LabelSet LabelStore::take(std::size_t count, std::size_t bytes) {
  used_ = (used_ + alignof(LabelSet::Entry) - 1) & ~(alignof(LabelSet::Entry) - 1);
  char* const at = block_.get() + used_;
  used_ += bytes;
  LabelSet set;
  set.block_ = block_;
  set.entries_ = new (at) LabelSet::Entry[count];
  set.text_ = block_.get();
  set.size_ = count;
  return set;
}

}  // namespace sfprom::metrics

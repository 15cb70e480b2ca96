// The labels of a sample, held as text in blocks that the samples of a whole collection share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_words.h"

namespace sfprom::metrics {

using LabelPair = std::pair<std::string, std::string>;  // name, value
using Label = std::pair<std::string_view, std::string_view>;

// A sample's name and value pairs, in the order they were given. Immutable; copying one shares its
// text rather than copying it, so samples are cheap to copy and to move. The text stays alive as long
// as any label set of its block does.
class LabelSet {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Label;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Label;

    Iterator() = default;
    Iterator(const LabelSet* set, std::size_t index) : set_(set), index_(index) {}
    Label operator*() const { return (*set_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const LabelSet* set_ = nullptr;
    std::size_t index_ = 0;
  };

  LabelSet() = default;
  // A set of its own holding copies of pairs.
  explicit LabelSet(std::span<const LabelPair> pairs);
  explicit LabelSet(std::span<const Label> labels);
  LabelSet(std::initializer_list<Label> labels) : LabelSet(std::span<const Label>(labels)) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] Label operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    return {{text_ + e.name, e.nameSize}, {text_ + e.value, e.valueSize}};
  }
  [[nodiscard]] Iterator begin() const { return {this, 0}; }
  [[nodiscard]] Iterator end() const { return {this, size_}; }

  // The pairs as strings of their own.
  [[nodiscard]] std::vector<LabelPair> pairs() const;

  // The same pairs in the same order.
  friend bool operator==(const LabelSet& a, const LabelSet& b);

 private:
  friend class LabelStore;
  struct Entry {  // offsets into the block
    std::uint32_t name;
    std::uint32_t nameSize;
    std::uint32_t value;
    std::uint32_t valueSize;
  };

  std::shared_ptr<const char[]> block_;
  const Entry* entries_ = nullptr;
  const char* text_ = nullptr;  // the block's first byte
  std::size_t size_ = 0;
};

// Writes label sets into shared blocks, so that the samples of one collection cost a handful of
// allocations rather than several each. A block is freed when the last set written into it is.
// One store per collection, used by one thread; the sets it makes may go anywhere.
class LabelStore {
 public:
  LabelStore() = default;
  LabelStore(const LabelStore&) = delete;
  LabelStore& operator=(const LabelStore&) = delete;

  // A set holding copies of labels.
  [[nodiscard]] LabelSet add(std::span<const Label> labels) {
    return add(labels.size(), [&](std::size_t i) { return labels[i]; });
  }
  // A set holding copies of count labels, label i being labelAt(i) (called twice for each).
  template <class LabelAt>
  [[nodiscard]] LabelSet add(std::size_t count, const LabelAt& labelAt);

 private:
  // Room for bytes more, aligned for entries, in the current block; false when there is none.
  [[nodiscard]] bool fits(std::size_t bytes);
  // Starts a block with room for at least bytes.
  void startBlock(std::size_t bytes);
  // The set of count entries at block_ + used_, with bytes of entries and text taken from there.
  LabelSet take(std::size_t count, std::size_t bytes);

  std::shared_ptr<char[]> block_;
  std::size_t size_ = 0;  // of block_
  std::size_t used_ = 0;  // of block_
};

template <class LabelAt>
LabelSet LabelStore::add(std::size_t count, const LabelAt& labelAt) {
  if (count == 0) return {};
  std::size_t bytes = count * sizeof(LabelSet::Entry);
  for (std::size_t i = 0; i < count; ++i) {
    const auto [name, value] = labelAt(i);
    bytes += name.size() + value.size();
  }
  if (!fits(bytes)) startBlock(bytes);
  LabelSet set = take(count, bytes);
  auto* const entries = const_cast<LabelSet::Entry*>(set.entries_);
  char* const base = block_.get();
  auto offset = static_cast<std::uint32_t>(reinterpret_cast<const char*>(entries + count) - base);
  for (std::size_t i = 0; i < count; ++i) {
    const auto [name, value] = labelAt(i);
    const auto nameSize = static_cast<std::uint32_t>(name.size());
    const auto valueSize = static_cast<std::uint32_t>(value.size());
    entries[i] = LabelSet::Entry{offset, nameSize, offset + nameSize, valueSize};
    copyBytes(base + offset, name.data(), nameSize);
    copyBytes(base + offset + nameSize, value.data(), valueSize);
    offset += nameSize + valueSize;
  }
  return set;
}

}  // namespace sfprom::metrics

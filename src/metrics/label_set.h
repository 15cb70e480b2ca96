// The labels of a sample, held as text in blocks that the samples of a whole collection share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
// A name equal to the one at the same place in the set before, copied from the same text, is
// written once per block and shared by the sets: names at the same address are the same text, which
// lets a reader of many sets check such names once. One store per collection, used by one thread;
// the sets it makes may go anywhere.
//
// Names are compared with the ones written before, since text at one address may have changed in
// between; names held by an owner (a descriptor) that promises them unchanged while it lives are
// taken at their address alone, the store keeping the owner alive.
class LabelStore {
 public:
  LabelStore() = default;
  LabelStore(const LabelStore&) = delete;
  LabelStore& operator=(const LabelStore&) = delete;

  // A set holding copies of labels.
  [[nodiscard]] LabelSet add(std::span<const Label> labels) {
    return add(labels.size(), [&](std::size_t i) { return labels[i]; });
  }
  // A set of count labels, label i being labelAt(i) (called twice for each). With namesOwner, every
  // name labelAt gives is text that namesOwner holds and never changes.
  template <class LabelAt, class Owner = const void>
  [[nodiscard]] LabelSet add(std::size_t count, const LabelAt& labelAt,
                             const std::shared_ptr<Owner>& namesOwner = nullptr);

 private:
  struct WrittenName {
    const char* source = nullptr;  // the text it was copied from
    std::uint32_t offset = 0;      // in the block
    std::uint32_t size = 0;
  };
  // Whether name is the one last written at place i of a set, in this block; owned: its text is
  // held unchanged by the owner of the names written last.
  [[nodiscard]] bool written(std::size_t i, std::string_view name, bool owned) const {
    const WrittenName& w = names_[i];
    return w.source == name.data() && w.size == name.size() &&
           (owned || name.empty() || std::memcmp(block_.get() + w.offset, name.data(), name.size()) == 0);
  }
  // Room for bytes more, aligned for entries, in the current block; false when there is none.
  [[nodiscard]] bool fits(std::size_t bytes);
  // Starts a block with room for at least bytes; forgets the names written.
  void startBlock(std::size_t bytes);
  // The set of count entries at block_ + used_, with bytes of entries and text taken from there.
  LabelSet take(std::size_t count, std::size_t bytes);

  std::shared_ptr<char[]> block_;
  std::size_t size_ = 0;  // of block_
  std::size_t used_ = 0;  // of block_
  std::vector<WrittenName> names_;
  // Who holds the text of names_[0, ownedNames_), unchanged while it lives.
  std::shared_ptr<const void> namesOwner_;
  std::size_t ownedNames_ = 0;
};

template <class LabelAt, class Owner>
LabelSet LabelStore::add(std::size_t count, const LabelAt& labelAt,
                         const std::shared_ptr<Owner>& namesOwner) {
  if (count == 0) return {};
  if (names_.size() < count) names_.resize(count);
  const bool owned = namesOwner != nullptr && namesOwner.get() == namesOwner_.get() && count <= ownedNames_;
  const std::size_t entryBytes = count * sizeof(LabelSet::Entry);
  std::size_t valueBytes = 0;
  std::size_t nameBytes = 0;
  std::size_t newNameBytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [name, value] = labelAt(i);
    valueBytes += value.size();
    nameBytes += name.size();
    if (!written(i, name, owned)) newNameBytes += name.size();
  }
  std::size_t bytes = entryBytes + valueBytes + newNameBytes;
  if (!fits(bytes)) {
    bytes = entryBytes + valueBytes + nameBytes;
    startBlock(bytes);
  }
  LabelSet set = take(count, bytes);
  auto* const entries = const_cast<LabelSet::Entry*>(set.entries_);
  char* const base = block_.get();
  auto offset = static_cast<std::uint32_t>(reinterpret_cast<const char*>(entries) - base + entryBytes);
  for (std::size_t i = 0; i < count; ++i) {
    const auto [name, value] = labelAt(i);
    const auto nameSize = static_cast<std::uint32_t>(name.size());
    const auto valueSize = static_cast<std::uint32_t>(value.size());
    std::uint32_t nameAt;
    if (written(i, name, owned)) {
      nameAt = names_[i].offset;
    } else {
      nameAt = offset;
      copyBytes(base + offset, name.data(), nameSize);
      names_[i] = WrittenName{name.data(), nameAt, nameSize};
      offset += nameSize;
    }
    entries[i] = LabelSet::Entry{nameAt, nameSize, offset, valueSize};
    copyBytes(base + offset, value.data(), valueSize);
    offset += valueSize;
  }
  // names_[0, count) now stand for this set's names, at their addresses.
  if (namesOwner.get() != namesOwner_.get() || ownedNames_ < count) {
    namesOwner_ = namesOwner;
    ownedNames_ = namesOwner != nullptr ? count : 0;
  }
  return set;
}

}  // namespace sfprom::metrics

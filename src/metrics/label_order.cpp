#include "metrics/label_order.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "base/byte_words.h"

namespace sfprom::metrics {

namespace {

// Samples are sorted by a multikey quicksort (Bentley and Sedgewick) on eight bytes of one value
// at a time: once a group of samples is known to share everything before some value's bytes j to
// j+7, those bytes alone are compared. Values of a metric often share long beginnings (one
// organisation, a few categories); a comparison sort would compare those again at every step.
//
// The values come from the org, where anyone may set some of them (a case's subject), and an order
// of values can be crafted so that every pivot parts off only a sample or two. Like an introsort,
// the sorter therefore allows a group only so many partitions on its way down (twice as many as
// halving would need) and sorts a group that has used them up by comparing whole values: the
// recursion stays within a few dozen calls on a connection thread's stack, and the time within
// n log n comparisons.

// Where a group of samples stands: the label and the byte in its value at which they may differ
// first. Label -1 is the number of labels.
struct Depth {
  int label;
  std::size_t offset;
};

// One sample while it is being sorted: the eight bytes at the group's depth as a big-endian word
// (zeros past the value's end), how many of them the value holds, and the value at that depth (so
// that going eight bytes deeper does not look the sample up again).
struct Item {
  std::uint64_t word;
  const char* text;
  std::uint32_t size;
  std::uint32_t held;
  std::uint32_t sample;
};

bool before(const Item& a, const Item& b) { return a.word != b.word ? a.word < b.word : a.held < b.held; }

class Sorter {
 public:
  Sorter(const std::vector<Sample>& samples, const std::vector<std::uint64_t>& arrivals)
      : samples_(samples), arrivals_(arrivals) {}

  // Sorts the n items, which share everything before depth (their words at depth already loaded
  // when loaded says so), partitioning them at most budget times on the way down.
  void sort(Item* items, std::size_t n, Depth depth, bool loaded, int budget) {
    for (;;) {
      if (n <= 1) return;
      if (n <= kSmall) return sortSmall(items, n, depth);
      Item pivot;
      if (!loaded && load(items, n, depth)) {
        pivot = items[0];  // the whole group shares these bytes: nothing to part
      } else {
        if (budget == 0) return sortByComparing(items, n, depth);
        --budget;
        pivot = medianOfThree(items[0], items[n / 2], items[n - 1]);
        // Three parts: [0, less) before the pivot, [less, more) the same, [more, n) after it.
        std::size_t less = 0, at = 0, more = n;
        while (at < more) {
          if (before(items[at], pivot))
            std::swap(items[less++], items[at++]);
          else if (before(pivot, items[at]))
            std::swap(items[at], items[--more]);
          else
            ++at;
        }
        sort(items, less, depth, true, budget);
        sort(items + more, n - more, depth, true, budget);
        items += less;
        n = more - less;
      }
      // The group now shares these bytes too: on to the next eight, or to the next label.
      if (depth.label >= 0 && pivot.held == 8) {
        depth.offset += 8;
      } else {
        ++depth.label;
        depth.offset = 0;
        if (static_cast<std::size_t>(depth.label) == samples_[items[0].sample].labels.size())
          return byArrival(items, n);  // equal values all through
      }
      loaded = false;
    }
  }

 private:
  static constexpr std::size_t kSmall = 12;

  // Loads the group's bytes at depth; true when they are the same in every sample (values of a
  // metric often are, for a label or a long beginning).
  bool load(Item* items, std::size_t n, Depth depth) const {
    bool same = true;
    for (std::size_t k = 0; k < n; ++k) {
      Item& item = items[k];
      if (depth.label < 0) {
        item.word = samples_[item.sample].labels.size();
        item.held = 0;
      } else {
        if (depth.offset == 0) {
          const std::string_view value =
              samples_[item.sample].labels[static_cast<std::size_t>(depth.label)].second;
          item.text = value.data();
          item.size = static_cast<std::uint32_t>(value.size());
        }
        const std::string_view rest(item.text + std::min<std::size_t>(depth.offset, item.size),
                                    item.size - std::min<std::size_t>(depth.offset, item.size));
        item.word = bigEndianWord(rest);
        item.held = static_cast<std::uint32_t>(std::min<std::size_t>(rest.size(), 8));
      }
      same = same && item.word == items[0].word && item.held == items[0].held;
    }
    return same;
  }

  static const Item& medianOfThree(const Item& a, const Item& b, const Item& c) {
    if (before(a, b)) return before(b, c) ? b : (before(a, c) ? c : a);
    return before(a, c) ? a : (before(b, c) ? c : b);
  }

  // The order of two samples that share everything before depth.
  [[nodiscard]] int compareFrom(std::uint32_t a, std::uint32_t b, Depth depth) const {
    const LabelSet& x = samples_[a].labels;
    const LabelSet& y = samples_[b].labels;
    if (depth.label < 0) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      depth = {0, 0};
    }
    for (auto i = static_cast<std::size_t>(depth.label); i < x.size(); ++i) {
      std::string_view u = x[i].second, v = y[i].second;
      const std::size_t skip = i == static_cast<std::size_t>(depth.label) ? depth.offset : 0;
      const int c = u.substr(std::min(skip, u.size())).compare(v.substr(std::min(skip, v.size())));
      if (c != 0) return c;
    }
    return 0;
  }

  void sortSmall(Item* items, std::size_t n, Depth depth) const {
    for (std::size_t k = 1; k < n; ++k) {
      const Item held = items[k];
      std::size_t to = k;
      while (to > 0) {
        const int c = compareFrom(items[to - 1].sample, held.sample, depth);
        if (c < 0 || (c == 0 && arrivals_[items[to - 1].sample] <= arrivals_[held.sample])) break;
        items[to] = items[to - 1];
        --to;
      }
      items[to] = held;
    }
  }

  void sortByComparing(Item* items, std::size_t n, Depth depth) const {
    std::sort(items, items + n, [&](const Item& a, const Item& b) {
      const int c = compareFrom(a.sample, b.sample, depth);
      return c != 0 ? c < 0 : arrivals_[a.sample] < arrivals_[b.sample];
    });
  }

  void byArrival(Item* items, std::size_t n) const {
    std::sort(items, items + n,
              [&](const Item& a, const Item& b) { return arrivals_[a.sample] < arrivals_[b.sample]; });
  }

  const std::vector<Sample>& samples_;
  const std::vector<std::uint64_t>& arrivals_;
};

}  // namespace

std::vector<std::uint32_t> orderByLabelValues(const std::vector<Sample>& samples,
                                              const std::vector<std::uint64_t>& arrivals) {
  std::vector<Item> items(samples.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) items[i].sample = i;
  // Twice the partitions that halving would take, as an introsort allows.
  const int budget = 2 * static_cast<int>(std::bit_width(items.size()));
  Sorter(samples, arrivals).sort(items.data(), items.size(), Depth{-1, 0}, false, budget);
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) order[k] = items[k].sample;
  return order;
}

bool sameLabelValues(const LabelSet& a, const LabelSet& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].second != b[i].second) return false;
  return true;
}

}  // namespace sfprom::metrics

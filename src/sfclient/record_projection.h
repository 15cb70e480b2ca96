// Which fields of each record of a query answer a caller wants, and where each one goes: the label
// texts and the sample value of a metric, taken straight from the JSON without building a row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sfprom::sfclient {

// Records, projected: for each, the text of each wanted field (the text rule of valueText, "<nil>"
// for a field that is absent or null) and the number at the value field (0 when absent or not a
// number). The texts of every row lie one after another in one buffer, so that a row costs no
// allocation of its own.
class ProjectedRows {
 public:
  explicit ProjectedRows(std::size_t textsPerRow) : textsPerRow_(textsPerRow) {}

  [[nodiscard]] std::size_t size() const { return values_.size(); }
  [[nodiscard]] bool empty() const { return values_.empty(); }
  [[nodiscard]] std::size_t textsPerRow() const { return textsPerRow_; }
  [[nodiscard]] std::string_view text(std::size_t row, std::size_t i) const {
    const std::size_t k = row * textsPerRow_ + i;
    const std::size_t start = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(start, ends_[k] - start);
  }
  [[nodiscard]] double value(std::size_t row) const { return values_[row]; }

  // A row is added by adding its texts, all textsPerRow of them, then ending it with its value.
  void addText(std::string_view text) {
    text_.append(text);
    ends_.push_back(text_.size());
  }
  void endRow(double value) { values_.push_back(value); }
  // Drops every row from row on.
  void truncate(std::size_t row) {
    if (row >= size()) return;
    const std::size_t k = row * textsPerRow_;
    text_.resize(k == 0 ? 0 : ends_[k - 1]);
    ends_.resize(k);
    values_.resize(row);
  }
  void clear() { truncate(0); }

 private:
  std::size_t textsPerRow_;
  std::string text_;
  std::vector<std::size_t> ends_;  // where each text ends in text_, row by row
  std::vector<double> values_;     // one per row
};

// Fields are dotted paths into a record: "Status", or "Owner.Name" into a nested object. A name
// repeated in a JSON object counts with its last occurrence, as it does in a decoded row.
class RecordProjection {
 public:
  // textFields: one path per text, in the order of a projected row's texts; the same path may appear
  // more than once. valueField: the path of the number.
  RecordProjection(const std::vector<std::string>& textFields, std::string_view valueField);

  // A node of the path tree: one member name at one depth.
  struct Node {
    std::string name;
    std::vector<std::uint32_t> texts;       // texts that take this member's value
    bool value = false;                     // the value field ends here
    std::vector<std::uint32_t> children;    // nodes one level deeper
    std::vector<std::uint32_t> slotsBelow;  // texts at or below this node (reset when it recurs)
    bool valueBelow = false;
  };

  [[nodiscard]] std::size_t textCount() const { return textCount_; }
  [[nodiscard]] const Node& node(std::uint32_t index) const { return nodes_[index]; }
  // The children of the record itself.
  [[nodiscard]] const std::vector<std::uint32_t>& roots() const { return nodes_[0].children; }
  // The child of parent named name, or -1.
  [[nodiscard]] std::int64_t child(std::uint32_t parent, std::string_view name) const;

 private:
  std::uint32_t add(std::string_view path);
  std::vector<Node> nodes_;  // nodes_[0] stands for the record
  std::size_t textCount_;
};

}  // namespace sfprom::sfclient

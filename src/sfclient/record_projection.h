// Which fields of each record of a query answer a caller wants, and where each one goes: the label
// texts and the sample value of a metric, taken straight from the JSON without building a row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sfprom::sfclient {

// One record, projected: the text of each wanted field (the text rule of valueText, "<nil>" for a
// field that is absent or null) and the number at the value field (0 when absent or not a number).
struct ProjectedRow {
  std::vector<std::string> texts;
  double value = 0;
};

// Fields are dotted paths into a record: "Status", or "Owner.Name" into a nested object. A name
// repeated in a JSON object counts with its last occurrence, as it does in a decoded row.
class RecordProjection {
 public:
  // textFields: one path per text, in the order of ProjectedRow::texts; the same path may appear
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

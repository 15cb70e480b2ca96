#include "sfclient/record_projection.h"

namespace sfprom::sfclient {

RecordProjection::RecordProjection(const std::vector<std::string>& textFields, std::string_view valueField)
    : nodes_(1), textCount_(textFields.size()) {
  for (std::uint32_t i = 0; i < textFields.size(); ++i) {
    std::uint32_t leaf = add(textFields[i]);
    nodes_[leaf].texts.push_back(i);
  }
  nodes_[add(valueField)].value = true;
  // What each node covers, so that a member met again can clear what its first occurrence set.
  for (std::size_t n = nodes_.size(); n-- > 1;) {
    Node& node = nodes_[n];
    node.slotsBelow.insert(node.slotsBelow.end(), node.texts.begin(), node.texts.end());
    node.valueBelow = node.valueBelow || node.value;
    for (std::uint32_t c : node.children) {
      node.slotsBelow.insert(node.slotsBelow.end(), nodes_[c].slotsBelow.begin(), nodes_[c].slotsBelow.end());
      node.valueBelow = node.valueBelow || nodes_[c].valueBelow;
    }
  }
}

std::int64_t RecordProjection::child(std::uint32_t parent, std::string_view name) const {
  for (std::uint32_t c : nodes_[parent].children)
    if (nodes_[c].name == name) return c;
  return -1;
}

std::uint32_t RecordProjection::add(std::string_view path) {
  std::uint32_t at = 0;
  for (;;) {
    std::size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    std::int64_t found = child(at, part);
    if (found < 0) {
      nodes_.push_back(Node{std::string(part), {}, false, {}, {}, false});
      found = static_cast<std::int64_t>(nodes_.size() - 1);
      nodes_[at].children.push_back(static_cast<std::uint32_t>(found));
    }
    at = static_cast<std::uint32_t>(found);
    if (dot == std::string_view::npos) return at;
    path.remove_prefix(dot + 1);
  }
}

}  // namespace sfprom::sfclient

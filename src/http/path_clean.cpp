#include "http/path_clean.h"

#include <vector>

namespace sfprom::http {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";

  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // Above the root there is nothing to remove: ".." right after it simply vanishes.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  if (clean.empty()) return "/";
  // The trailing slash is part of the path's identity, so it survives cleaning.
  if (path.back() == '/') clean += '/';
  return clean;
}

}  // namespace sfprom::http

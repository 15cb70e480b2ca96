#pragma once

#include <string>
#include <string_view>

namespace sfprom {

// Escapes text for XML and HTML content and attribute values in one left-to-right pass: "&", "<",
// ">", the double quote and the apostrophe become "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;".
std::string escapeMarkup(std::string_view text);

}  // namespace sfprom

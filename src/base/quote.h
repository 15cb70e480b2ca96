// Double-quoted text for error messages, escaped so that the message stays one readable line
// whatever bytes the quoted text holds (the layout Go's %q verb gives, which scrapers' users know).
#pragma once

#include <string>
#include <string_view>

namespace sfprom {

// "..." with \" and \\ escaped, \a \b \f \n \r \t \v for those controls, \xNN for other control
// bytes, DEL and bytes that are not part of well-formed UTF-8; well-formed multi-byte characters
// are kept as they are.
[[nodiscard]] std::string quotedText(std::string_view text);

}  // namespace sfprom

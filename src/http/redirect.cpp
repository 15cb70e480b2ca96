#include "http/redirect.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <ostream>  // boost/beast/http/status.hpp needs it and does not include it

#include "base/markup_escape.h"
#include "base/percent_escape.h"
#include "http/path_clean.h"

namespace sfprom::http {

namespace {

bool isValidUrlReference(std::string_view target) {
  if (std::ranges::any_of(target, [](unsigned char c) { return c < 0x20 || c == 0x7F; })) return false;
  return unescapePath(target).has_value();
}

bool namesHost(std::string_view target) {
  if (!target.starts_with("//") || target.starts_with("///")) return false;
  std::string_view host = target.substr(2);
  return !host.substr(0, host.find_first_of("/?#")).empty();
}

// The header's value: non-ASCII bytes escaped, and so are control bytes and trailing spaces, which a
// header cannot carry as they are (they would end the header or be trimmed from it).
std::string locationText(std::string_view target) {
  std::string text = escapeNonAscii(target);
  std::size_t keptSpaces = text.find_last_not_of(' ') + 1;  // npos + 1 == 0: all spaces
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || (c == ' ' && i >= keptSpaces)) {
      constexpr char kHex[] = "0123456789abcdef";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string normaliseRedirectTarget(std::string_view target) {
  // Only a path on this server is normalised; a target that is not rooted names something else.
  if (!target.starts_with('/') || namesHost(target) || !isValidUrlReference(target))
    return std::string(target);
  std::size_t question = target.find('?');
  std::string normal = cleanPath(target.substr(0, question));
  if (question != std::string_view::npos) normal += target.substr(question);
  return normal;
}

void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status) {
  std::string normal = normaliseRedirectTarget(target);
  w.setHeader("Location", locationText(normal));
  if (r.method == "GET" || r.method == "HEAD") w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  if (r.method == "GET") {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    w.write("<a href=\"" + escapeMarkup(normal) + "\">" + std::string(reason) + "</a>.\n\n");
  }
}

Handler newRedirectHandler(std::string target, int status) {
  return [target = std::move(target), status](ResponseWriter& w, const Request& r) {
    redirect(w, r, target, status);
  };
}

}  // namespace sfprom::http

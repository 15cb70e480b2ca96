// Paths as the router sees them: a route template (the input up to the first newline) matched
// against a path (the rest), the path's clean form, and the redirect target built from it.
//
// Checked beyond crashes: cleaning is idempotent, and a template's match yields one value per
// variable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/path_clean.h"
#include "http/path_template.h"
#include "http/redirect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom::http;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view templateText = input.substr(0, newline);
  const std::string_view path = input.substr(newline + 1);

  const PathTemplate route(templateText);
  if (auto values = route.match(path); values && values->size() != route.variableNames().size()) std::abort();

  const std::string clean = cleanPath(path);
  if (cleanPath(clean) != clean) std::abort();
  (void)normaliseRedirectTarget(path);
  return 0;
}

// Format and content-coding negotiation over arbitrary header values: the Accept value, then after
// the first newline the Accept-Encoding value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exposition/negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom::exposition;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view accept = input.substr(0, newline);
  const std::string_view acceptEncoding = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  const Format format = negotiateFormat(accept);
  if (contentType(format).empty()) std::abort();
  (void)acceptsGzip(acceptEncoding);
  return 0;
}

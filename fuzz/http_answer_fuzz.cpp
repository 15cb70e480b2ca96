// An answer as it arrives from a server: Beast's parser through the client's reader, the body
// decoded into a bounded sink in pieces of any size; and the Location it names read against the
// URL fetched. The body never exceeds its limit, and a URL read back from its written form is the
// same URL.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/body_sink.h"
#include "net/response_reader.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom::net;
  if (size < 2) return 0;
  const std::size_t limit = std::size_t{data[0]} * 64;
  const std::size_t piece = std::size_t{data[1]} % 32 + 1;
  data += 2;
  size -= 2;

  BodySink sink(limit);
  ResponseReader reader(&sink);
  std::size_t offset = 0;
  std::string buffer;  // what has arrived and is not parsed yet
  while (!reader.is_done()) {
    if (offset >= size) {
      boost::beast::error_code ec;
      reader.put_eof(ec);
      break;
    }
    buffer.append(reinterpret_cast<const char*>(data + offset), std::min(piece, size - offset));
    offset += piece;
    boost::beast::error_code ec;
    std::size_t used = 0;
    do {
      used = reader.put(boost::asio::buffer(buffer.data(), buffer.size()), ec);
      buffer.erase(0, used);
    } while (!ec && used > 0 && !buffer.empty() && !reader.is_done());
    if (ec && ec != boost::beast::http::error::need_more) break;
  }
  if (sink.body().size() > limit) std::abort();

  if (const auto& location = reader.location()) {
    sfprom::Result<Url> base = parseUrl("https://a.example:8443/services/data/v51.0/query?q=x");
    sfprom::Result<Url> there = resolveReference(*base, *location);
    if (there && (there->scheme == "http" || there->scheme == "https") && there->userinfo.empty()) {
      sfprom::Result<Url> again = parseUrl(absoluteForm(*there));
      if (!again || again->host != there->host || again->port != there->port ||
          again->target != there->target)
        std::abort();
    }
  }
  return 0;
}

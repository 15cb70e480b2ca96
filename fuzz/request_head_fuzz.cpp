// A request as it arrives on a connection: the HTTP/1 parser with the server's head limit, then the
// target's parts and the clean form of its path.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "http/connection.h"
#include "http/path_clean.h"
#include "http/request_reader.h"
#include "http/request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom::http;
  RequestReader reader;
  reader.header_limit(kRequestHeadLimit);
  reader.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::size_t offset = 0;
  while (offset < size && !reader.is_done()) {
    boost::beast::error_code ec;
    const std::size_t used = reader.put(boost::asio::buffer(data + offset, size - offset), ec);
    if (ec || used == 0) break;
    offset += used;
  }
  if (!reader.is_header_done()) return 0;
  sfprom::Result<RequestTarget> target = parseRequestTarget(reader.target());
  if (!target) return 0;
  const std::string clean = cleanPath(target->path);
  if (cleanPath(clean) != clean) std::abort();
  return 0;
}

// Where an encoded body goes: the response itself, or a compressor in front of it.
#pragma once

#include <string_view>

namespace sfprom::exposition {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Passes bytes on; false once the receiver is gone, after which nothing more should be written.
  [[nodiscard]] virtual bool write(std::string_view bytes) = 0;
};

}  // namespace sfprom::exposition

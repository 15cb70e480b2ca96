// Encodes gathered families in one exposition format and streams them into a sink.
#pragma once

#include <cstddef>
#include <span>

#include "exposition/byte_sink.h"
#include "exposition/negotiation.h"
#include "metrics/family.h"

namespace sfprom::exposition {

// Encoded bytes reach the sink in pieces of about kPieceSize bytes (a family or sample larger than
// that goes in one piece), so that a large exposition is never held whole in memory.
inline constexpr std::size_t kPieceSize = 32 * 1024;

// Writes the families in order. Stops at the first write the sink refuses and returns false.
[[nodiscard]] bool encode(Format format, std::span<const metrics::Family> families, ByteSink& sink);

}  // namespace sfprom::exposition

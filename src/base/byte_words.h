// Looking at text eight bytes at a time: whether a byte value occurs in a machine word, without a
// call or a branch per byte.
#pragma once

#include <cstdint>
#include <cstring>

namespace sfprom {

// The eight bytes at p (which may be unaligned) as one word.
inline std::uint64_t loadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether any of the eight bytes of word is c.
constexpr bool wordHasByte(std::uint64_t word, char c) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
  const std::uint64_t zeroWhereC = word ^ (kEachByte * static_cast<unsigned char>(c));
  return ((zeroWhereC - kEachByte) & ~zeroWhereC & (kEachByte << 7)) != 0;
}

}  // namespace sfprom

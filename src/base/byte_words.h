// Looking at text eight bytes at a time: whether a byte value occurs in a machine word, without a
// call or a branch per byte; words that order as their bytes do; and copying short texts without a
// call.
//
// A word loaded from text holds its first byte in its low byte: the machines sfprom is built for
// (x86-64, little-endian ARM) are little-endian, and the loads, the short-word stores of the text
// writer and bigEndianWord count on it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sfprom {

static_assert(std::endian::native == std::endian::little, "byte_words.h reads words as little-endian");

// The eight bytes at p (which may be unaligned) as one word.
inline std::uint64_t loadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The n bytes at p (n below eight) in the low bytes of a word, zeros above: two overlapping loads of
// the widest size that fits (the bytes they share are the same), not one byte at a time, and never a
// byte past the n.
inline std::uint64_t loadShortWord(const char* p, std::size_t n) {
  const auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  if (n >= 4) return load(p, std::uint32_t{}) | load(p + n - 4, std::uint32_t{}) << (8 * (n - 4));
  if (n >= 2) return load(p, std::uint16_t{}) | load(p + n - 2, std::uint16_t{}) << (8 * (n - 2));
  return n == 1 ? static_cast<unsigned char>(*p) : 0;
}

// The first eight bytes as a number that orders as the bytes do, zeros past the end. (A word put
// together byte by byte in memory and read back whole stalls the processor: loadShortWord does not.)
inline std::uint64_t bigEndianWord(std::string_view bytes) {
  return std::byteswap(bytes.size() >= 8 ? loadWord(bytes.data())
                                         : loadShortWord(bytes.data(), bytes.size()));
}

// Copies n bytes from `from` to `to` (which do not overlap). Up to sixteen bytes are moved as two
// overlapping loads and stores of the widest size that fits, without a call: a library memcpy costs
// more than the copy for the short texts of labels.
inline void copyBytes(char* to, const char* from, std::size_t n) {
  const auto pair = [&](auto word) {
    using Word = decltype(word);
    Word head, tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
  };
  if (n > 16)
    std::memcpy(to, from, n);
  else if (n >= 8)
    pair(std::uint64_t{});
  else if (n >= 4)
    pair(std::uint32_t{});
  else if (n >= 2)
    pair(std::uint16_t{});
  else if (n == 1)
    *to = *from;
}

// Whether any of the eight bytes of word is c.
constexpr bool wordHasByte(std::uint64_t word, char c) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
  const std::uint64_t zeroWhereC = word ^ (kEachByte * static_cast<unsigned char>(c));
  return ((zeroWhereC - kEachByte) & ~zeroWhereC & (kEachByte << 7)) != 0;
}

}  // namespace sfprom

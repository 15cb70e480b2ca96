#include "exposition/text_exposition.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_words.h"
#include "base/number_format.h"
#include "metrics/names.h"

namespace sfprom::exposition {

using metrics::Family;
using metrics::Sample;
using metrics::typeName;

namespace {

template <bool kQuotes>
constexpr bool isSpecial(char c) {
  return c == '\\' || c == '\n' || (kQuotes && c == '"');
}

// The helpers below are forced inline: they are a few instructions each, called per label, and
// GCC keeps them out of line once the line writer grows past its size heuristics.

// Whether any of the eight bytes of word needs escaping.
template <bool kQuotes>
[[gnu::always_inline]] inline bool hasSpecial(std::uint64_t word) {
  return wordHasByte(word, '\\') || wordHasByte(word, '\n') || (kQuotes && wordHasByte(word, '"'));
}

// Extra room a line needs beyond its text: the last piece of a text is written as a whole word.
constexpr std::size_t kWordSlack = 8;

// Writes text at p with each backslash and line feed (and, for label values, double quote) written
// as a backslash and its escape letter, and returns the end: at most twice text's size, with eight
// bytes more room at p. Eight bytes are looked at, and copied, at once where none needs escaping.
template <bool kQuotes>
[[gnu::always_inline]] inline char* writeEscaped(char* p, std::string_view text) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (end - in >= 8) {
    if (!hasSpecial<kQuotes>(loadWord(in))) {
      std::memcpy(p, in, 8);
      p += 8;
      in += 8;
      continue;
    }
    const char c = *in++;
    if (isSpecial<kQuotes>(c)) {
      *p++ = '\\';
      *p++ = c == '\n' ? 'n' : c;
    } else {
      *p++ = c;
    }
  }
  const auto rest = static_cast<std::size_t>(end - in);
  if (rest == 0) return p;
  const std::uint64_t word = loadShortWord(in, rest);  // the zeros above need no escaping
  if (!hasSpecial<kQuotes>(word)) {
    std::memcpy(p, &word, 8);
    return p + rest;
  }
  for (; in != end; ++in) {
    if (isSpecial<kQuotes>(*in)) {
      *p++ = '\\';
      *p++ = *in == '\n' ? 'n' : *in;
    } else {
      *p++ = *in;
    }
  }
  return p;
}

template <bool kQuotes>
void appendEscaped(std::string& out, std::string_view text) {
  const std::size_t before = out.size();
  out.resize_and_overwrite(before + 2 * text.size() + kWordSlack, [&](char* data, std::size_t) {
    return writeEscaped<kQuotes>(data + before, text) - data;
  });
}

// Copies text to p; short texts (names) without a call.
[[gnu::always_inline]] inline char* write(char* p, std::string_view text) {
  copyBytes(p, text.data(), text.size());
  return p + text.size();
}

}  // namespace

void appendTextHeader(std::string& out, const Family& family) {
  out += "# HELP ";
  out += family.name;
  out += ' ';
  appendEscaped<false>(out, family.help);
  out += "\n# TYPE ";
  out += family.name;
  out += ' ';
  out += typeName(family.type);
  out += '\n';
}

// The line is written in one step into room for its longest form: a line is many short pieces, and
// appending each on its own costs more than writing it.
void appendTextSample(std::string& out, const Family& family, const Sample& sample) {
  std::size_t room = family.name.size() + 2 + kMaxNumberChars + 1 + kWordSlack;
  for (const auto& [labelName, labelValue] : sample.labels)
    room += labelName.size() + 4 + 2 * labelValue.size();
  const std::size_t before = out.size();
  out.resize_and_overwrite(before + room, [&](char* data, std::size_t) {
    char* p = write(data + before, family.name);
    if (!sample.labels.empty()) {
      *p++ = '{';
      for (const auto& [labelName, labelValue] : sample.labels) {
        p = write(p, labelName);
        *p++ = '=';
        *p++ = '"';
        p = writeEscaped<true>(p, labelValue);
        *p++ = '"';
        *p++ = ',';
      }
      p[-1] = '}';  // over the last comma
    }
    *p++ = ' ';
    p = writeNumber(p, sample.value);
    *p++ = '\n';
    return p - data;
  });
}

void appendText(std::string& out, const Family& family) {
  appendTextHeader(out, family);
  for (const Sample& sample : family.samples) appendTextSample(out, family, sample);
}

}  // namespace sfprom::exposition

#include "exposition/text_exposition.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/byte_words.h"
#include "base/number_format.h"
#include "metrics/names.h"

namespace sfprom::exposition {

using metrics::Family;
using metrics::MetricType;
using metrics::Quantile;
using metrics::Sample;
using metrics::typeName;

namespace {

template <bool kQuotes>
constexpr bool isSpecial(char c) {
  return c == '\\' || c == '\n' || (kQuotes && c == '"');
}

// Whether any of the eight bytes at p needs escaping.
template <bool kQuotes>
bool hasSpecial(const char* p) {
  const std::uint64_t word = loadWord(p);
  return wordHasByte(word, '\\') || wordHasByte(word, '\n') || (kQuotes && wordHasByte(word, '"'));
}

// Writes text at p with each backslash and line feed (and, for label values, double quote) written
// as a backslash and its escape letter, and returns the end: at most twice text's size. Eight bytes
// are looked at, and copied, at once where none of them needs escaping.
template <bool kQuotes>
char* writeEscaped(char* p, std::string_view text) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in != end) {
    if (end - in >= 8 && !hasSpecial<kQuotes>(in)) {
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
  return p;
}

template <bool kQuotes>
void appendEscaped(std::string& out, std::string_view text) {
  const std::size_t before = out.size();
  out.resize_and_overwrite(before + 2 * text.size(), [&](char* data, std::size_t) {
    return writeEscaped<kQuotes>(data + before, text) - data;
  });
}

char* write(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// name{pairs[,quantile="q"]} value
// The name and the pairs are written in one step into room for their longest escaped form: a line
// is many short pieces, and appending each on its own costs more than writing it.
void appendLine(std::string& out, std::string_view name, std::string_view suffix, const Sample& sample,
                std::optional<double> quantile, double value) {
  std::size_t room = name.size() + suffix.size() + 2;
  for (const auto& [labelName, labelValue] : sample.labels)
    room += labelName.size() + 4 + 2 * labelValue.size();
  const bool braces = !sample.labels.empty() || quantile;
  const std::size_t before = out.size();
  out.resize_and_overwrite(before + room, [&](char* data, std::size_t) {
    char* p = write(write(data + before, name), suffix);
    if (braces) *p++ = '{';
    for (const auto& [labelName, labelValue] : sample.labels) {
      p = write(p, labelName);
      *p++ = '=';
      *p++ = '"';
      p = writeEscaped<true>(p, labelValue);
      *p++ = '"';
      *p++ = ',';
    }
    if (!sample.labels.empty()) --p;  // the last comma
    if (braces && !quantile) *p++ = '}';
    return p - data;
  });
  if (quantile) {
    out += sample.labels.empty() ? "quantile=\"" : ",quantile=\"";
    appendNumber(out, *quantile);
    out += "\"}";
  }
  out += ' ';
  appendNumber(out, value);
  out += '\n';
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

void appendTextSample(std::string& out, const Family& family, const Sample& sample) {
  if (sample.type != MetricType::summary) {
    appendLine(out, family.name, "", sample, std::nullopt, sample.value);
    return;
  }
  for (const Quantile& q : sample.quantiles) appendLine(out, family.name, "", sample, q.quantile, q.value);
  appendLine(out, family.name, "_sum", sample, std::nullopt, sample.sum);
  appendLine(out, family.name, "_count", sample, std::nullopt, static_cast<double>(sample.count));
}

void appendText(std::string& out, const Family& family) {
  appendTextHeader(out, family);
  for (const Sample& sample : family.samples) appendTextSample(out, family, sample);
}

}  // namespace sfprom::exposition

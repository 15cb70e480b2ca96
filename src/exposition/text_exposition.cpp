#include "exposition/text_exposition.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/number_format.h"
#include "metrics/names.h"

namespace sfprom::exposition {

using metrics::Family;
using metrics::MetricType;
using metrics::Quantile;
using metrics::Sample;
using metrics::typeName;

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;

// Whether any of the eight bytes of word is zero.
constexpr bool hasZeroByte(std::uint64_t word) {
  return ((word - kEachByte) & ~word & (kEachByte << 7)) != 0;
}

template <bool kQuotes>
constexpr bool isSpecial(char c) {
  return c == '\\' || c == '\n' || (kQuotes && c == '"');
}

// Whether any of the eight bytes at p needs escaping.
template <bool kQuotes>
bool hasSpecial(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return hasZeroByte(word ^ (kEachByte * '\\')) || hasZeroByte(word ^ (kEachByte * '\n')) ||
         (kQuotes && hasZeroByte(word ^ (kEachByte * '"')));
}

// Appends text with each backslash and line feed (and, for label values, double quote) written as
// a backslash and its escape letter; runs without any are appended whole. Eight bytes are looked at
// at once: the library's find_first_of would look each byte up in the set with a call of its own.
template <bool kQuotes>
void appendEscaped(std::string& out, std::string_view text) {
  const char* run = text.data();
  const char* const end = run + text.size();
  const char* p = run;
  while (p != end) {
    if (end - p >= 8 && !hasSpecial<kQuotes>(p)) {
      p += 8;
      continue;
    }
    const char c = *p++;
    if (!isSpecial<kQuotes>(c)) continue;
    out.append(run, p - 1);
    out += '\\';
    out += c == '\n' ? 'n' : c;
    run = p;
  }
  out.append(run, end);
}

void appendLabelPair(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out += "=\"";
  appendEscaped<true>(out, value);
  out += '"';
}

// name{pairs[,quantile="q"]} value
void appendLine(std::string& out, std::string_view name, std::string_view suffix, const Sample& sample,
                std::optional<double> quantile, double value) {
  out.append(name);
  out.append(suffix);
  if (!sample.labels.empty() || quantile) {
    out += '{';
    bool first = true;
    for (const auto& [labelName, labelValue] : sample.labels) {
      if (!first) out += ',';
      first = false;
      appendLabelPair(out, labelName, labelValue);
    }
    if (quantile) {
      if (!first) out += ',';
      out += "quantile=\"";
      appendNumber(out, *quantile);
      out += '"';
    }
    out += '}';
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

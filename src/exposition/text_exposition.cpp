#include "exposition/text_exposition.h"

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

// Appends text with each backslash and line feed (and, for label values, double quote) written as
// a backslash and its escape letter; runs without any are appended whole. (A byte loop: the
// library's find_first_of looks each byte up in the set with a call of its own.)
template <bool kQuotes>
void appendEscaped(std::string& out, std::string_view text) {
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    const char c = *p;
    if (c != '\\' && c != '\n' && (!kQuotes || c != '"')) continue;
    out.append(run, p);
    out += '\\';
    out += c == '\n' ? 'n' : c;
    run = p + 1;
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

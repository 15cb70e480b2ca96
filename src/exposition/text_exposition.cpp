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

// Appends text with each byte of `special` written as a backslash and its escape letter; the
// common case, nothing to escape, is one append.
void appendEscaped(std::string& out, std::string_view text, std::string_view special) {
  for (;;) {
    auto at = text.find_first_of(special);
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) return;
    out += '\\';
    out += text[at] == '\n' ? 'n' : text[at];
    text.remove_prefix(at + 1);
  }
}

void appendLabelPair(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out += "=\"";
  appendEscaped(out, value, "\\\n\"");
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
  appendEscaped(out, family.help, "\\\n");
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

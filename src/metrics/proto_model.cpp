/*
 * Turns samples and families into the Prometheus client's protobuf messages, and messages into
 * protobuf text. Both toProto overloads for samples and families build on the same fill, so a
 * sample looks the same alone or within its family. Both text forms go through print, which
 * differs only in line mode and installs a string printer that leaves UTF-8 readable.
 */
#include "metrics/proto_model.h"

#include <google/protobuf/text_format.h>

#include <string_view>

#include "base/utf8.h"

namespace sfprom::metrics {

namespace pb = io::prometheus::client;

namespace {

pb::MetricType toProto(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return pb::COUNTER;
    case MetricType::gauge:
      return pb::GAUGE;
    case MetricType::untyped:
      return pb::UNTYPED;
  }
  return pb::UNTYPED;
}

void fill(pb::Metric& metric, const Sample& sample) {
  metric.mutable_label()->Reserve(static_cast<int>(sample.labels.size()));
  // name and value are views into a shared block with no terminating zero, hence the explicit
  // lengths.
  for (const auto& [name, value] : sample.labels) {
    pb::LabelPair* pair = metric.add_label();
    pair->set_name(name.data(), name.size());
    pair->set_value(value.data(), value.size());
  }
  // The value goes into the submessage that matches the sample's own type; the family's type is
  // set separately in fillProto.
  switch (sample.type) {
    case MetricType::counter:
      metric.mutable_counter()->set_value(sample.value);
      break;
    case MetricType::gauge:
      metric.mutable_gauge()->set_value(sample.value);
      break;
    case MetricType::untyped:
      metric.mutable_untyped()->set_value(sample.value);
      break;
  }
}

// Strings as C-escaped literals that keep well-formed UTF-8 readable (label values are often
// French) while every byte that is not part of it is escaped, so that the text stays valid UTF-8.
class Utf8StringPrinter final : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& value,
                   google::protobuf::TextFormat::BaseTextGenerator* generator) const override {
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size();) {
      auto c = static_cast<unsigned char>(value[i]);
      // A recognised sequence is copied whole and skipped over; a byte that gets length 0 falls
      // through to the escapes below and advances i by one.
      if (std::size_t length = utf8SequenceLength(value, i); length > 0) {
        out.append(value, i, length);
        i += length;
        continue;
      }
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\'':
          out += "\\'";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (c < 0x20 || c >= 0x7F) {
            // Three octal digits, two bits then three and three: a stray byte 0xE9 gives 3, 5, 1
            // and is written \351. The fixed width keeps a digit that follows in the text from
            // being read as part of the escape.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
    }
    out += '"';
    generator->PrintString(out);
  }
};

std::string print(const google::protobuf::Message& message, bool singleLine) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(singleLine);
  printer.SetDefaultFieldValuePrinter(new Utf8StringPrinter);  // the printer takes ownership
  std::string text;
  printer.PrintToString(message, &text);
  return text;
}

}  // namespace

pb::Metric toProto(const Sample& sample) {
  pb::Metric metric;
  fill(metric, sample);
  return metric;
}

// Metrics are appended to those the message already holds, so a message used again for another
// family must be cleared first.
void fillProto(pb::MetricFamily& message, const Family& family) {
  message.set_name(family.name);
  message.set_help(family.help);
  message.set_type(toProto(family.type));
  message.mutable_metric()->Reserve(static_cast<int>(family.samples.size()));
  for (const Sample& sample : family.samples) fill(*message.add_metric(), sample);
}

pb::MetricFamily toProto(const Family& family) {
  pb::MetricFamily message;
  fillProto(message, family);
  return message;
}

std::string oneLineText(const google::protobuf::Message& message) {
  std::string text = print(message, true);
  // Single-line mode puts a space after each field, the last one included; an empty message prints
  // as empty text, and back() must not be called on that.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string multiLineText(const google::protobuf::Message& message) { return print(message, false); }

}  // namespace sfprom::metrics

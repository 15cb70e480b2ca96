#include "exposition/negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sfprom::exposition {
namespace {

const std::string kProto = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";
const std::string kDelimited = kProto + ";encoding=delimited";
const std::string kProtoText = kProto + ";encoding=text";
const std::string kCompact = kProto + ";encoding=compact-text";

struct AcceptCase {
  std::string accept;
  Format expected;
};

TEST(NegotiationTest, FormatFollowsAcceptHeader) {
  const AcceptCase cases[] = {
      {"", Format::text},
      {"application/openmetrics-text; version=1.0.0; charset=utf-8", Format::text},
      {"application/openmetrics-text;version=0.0.1;q=0.9,*/*;q=0.1", Format::text},
      {kDelimited, Format::protoDelimited},
      {kProtoText, Format::protoText},
      {kCompact, Format::protoCompactText},
      {"text/plain", Format::text},
      {"text/plain;version=0.0.4", Format::text},
      // Weights order the ranges, whatever their order in the header.
      {kDelimited + ";q=0.7,text/plain;version=0.0.4;q=0.3", Format::protoDelimited},
      {kDelimited + ";q=0.3,text/plain;version=0.0.4;q=0.7", Format::text},
      {"text/plain;version=0.0.4;q=0.3," + kDelimited + ";q=0.7", Format::protoDelimited},
      {kDelimited + ";q=0.3," + kProtoText + ";q=0.7", Format::protoText},
      {kDelimited + ";q=5e-1," + kProtoText + ";q=0.4", Format::protoDelimited},
      // Equal weights keep header order.
      {kProtoText + "," + kDelimited, Format::protoText},
      {kDelimited + "," + kProtoText, Format::protoDelimited},
      {kCompact + ";q=0.5," + kDelimited + ";q=0.5", Format::protoCompactText},
      {"text/plain;version=0.0.4," + kDelimited, Format::text},
      // The protocol-buffer range needs its encoding; text/plain another version does not match.
      {kProto, Format::text},
      {kProto + "," + kProtoText + ";q=0.1", Format::protoText},
      {"text/plain;version=0.0.5", Format::text},
      {"text/plain;version=0.0.5," + kCompact + ";q=0.5", Format::protoCompactText},
      {"text/plain;version=," + kCompact + ";q=0.5", Format::text},
      // Weight 0 excludes nothing; an unreadable weight counts as 0.
      {kDelimited + ";q=0", Format::protoDelimited},
      {kDelimited + ";q=high," + kProtoText + ";q=0.001", Format::protoText},
      {kDelimited + ";q=NaN," + kProtoText + ";q=0.001", Format::protoText},
      {kDelimited + ";q= 0.9," + kProtoText + ";q=0.5", Format::protoText},
      // Exact, case-sensitive comparisons; values as they stand, not unquoted.
      {"Application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       Format::text},
      {kProto + ";Encoding=delimited", Format::text},
      {kProto + ";encoding=Delimited", Format::text},
      {kProto + ";encoding=\"delimited\"", Format::text},
      {"application/vnd.google.protobuf;proto=\"io.prometheus.client.MetricFamily\";encoding=delimited",
       Format::text},
      {"Text/Plain", Format::text},
      // Spaces around parts, types and parameters are trimmed.
      {"  application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited  ",
       Format::protoDelimited},
      {"text/html , " + kCompact, Format::protoCompactText},
      // Wildcards and malformed ranges match no row.
      {"*/*", Format::text},
      {"*", Format::text},
      {"*/*," + kDelimited + ";q=0.5", Format::protoDelimited},
      {"application/*," + kDelimited + ";q=0.5", Format::protoDelimited},
      {"a/b/c,nonsense,," + kCompact + ";q=0.2", Format::protoCompactText},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(negotiateFormat(c.accept), c.expected);
  }
}

TEST(NegotiationTest, ContentTypes) {
  const std::pair<Format, std::string_view> cases[] = {
      {Format::text, "text/plain; version=0.0.4; charset=utf-8"},
      {Format::protoDelimited,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited"},
      {Format::protoText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text"},
      {Format::protoCompactText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text"},
  };
  for (const auto& [format, type] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(contentType(format), type);
  }
}

TEST(NegotiationTest, GzipAcceptance) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},
      {"gzip", true},
      {"deflate, gzip, br", true},
      {"gzip;q=0", true},
      {"br;q=1.0, gzip;q=0.8", true},
      {" \tgzip \r", true},
      {"\xc2\xa0gzip\xe3\x80\x80", true},  // Unicode white space is trimmed too
      {"deflate", false},
      {"GZIP", false},
      {"Gzip", false},
      {"x-gzip", false},
      {"*", false},
      {"gzipx", false},
      {"gzip ;q=1", false},
      {"gzip-x;gzip", false},
  };
  for (const auto& [header, accepted] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(acceptsGzip(header), accepted);
  }
}

}  // namespace
}  // namespace sfprom::exposition

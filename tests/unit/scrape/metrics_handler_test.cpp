#include "scrape/metrics_handler.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "exposition/exposition.h"
#include "metrics/registry.h"
#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::scrape {
namespace {

using metrics::Collector;
using metrics::DescPtr;
using metrics::MetricType;
using metrics::newDesc;
using metrics::Registry;
using metrics::Sample;
using metrics::Sink;

namespace pb = io::prometheus::client;
using testing::RecordingWriter;
using testing::sampleOf;

const std::string kTextType = "text/plain; version=0.0.4; charset=utf-8";
const std::string kProtoType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
const std::string kDelimitedRange =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

std::string handlerMetrics(int inFlight, int ok, int failed) {
  return "# HELP metrics_handler_requests_in_flight Current number of scrapes being served.\n"
         "# TYPE metrics_handler_requests_in_flight gauge\n"
         "metrics_handler_requests_in_flight " +
         std::to_string(inFlight) +
         "\n"
         "# HELP metrics_handler_requests_total Total number of scrapes by HTTP status code.\n"
         "# TYPE metrics_handler_requests_total counter\n"
         "metrics_handler_requests_total{code=\"200\"} " +
         std::to_string(ok) + "\nmetrics_handler_requests_total{code=\"500\"} " + std::to_string(failed) +
         "\nmetrics_handler_requests_total{code=\"503\"} 0\n";
}

http::Request request(std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.target = r.path = "/metrics";
  r.headers = std::move(headers);
  return r;
}

// Yields two equal samples while `duplicate` is set, one otherwise.
http::Handler mustMake(Result<http::Handler> made) {
  EXPECT_TRUE(made) << made.error().message;
  return made ? std::move(*made) : http::Handler();
}

class SwitchableCollector final : public Collector {
 public:
  SwitchableCollector() : desc_(newDesc("salesforce_cases", "Cases.", {"status"})) {}
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    sink.yield(sampleOf(desc_, MetricType::counter, 3, {"Open"}));
    if (duplicate) sink.yield(sampleOf(desc_, MetricType::counter, 3, {"Open"}));
  }
  std::atomic<bool> duplicate{false};

 private:
  DescPtr desc_;
};

TEST(MetricsHandlerTest, CountsScrapesInFlightAndByStatus) {
  Registry registry;
  http::Handler handler = mustMake(newMetricsHandler(registry));
  for (int scrape = 0; scrape < 3; ++scrape) {
    SCOPED_TRACE(scrape);
    RecordingWriter w;
    handler(w, request());
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.header("Content-Type").value_or(""), kTextType);
    EXPECT_EQ(w.header("Content-Encoding").value_or(""), "");
    EXPECT_EQ(w.body, handlerMetrics(1, scrape, 0));
  }
}

TEST(MetricsHandlerTest, GatheringErrorAnswers500AndIsCounted) {
  Registry registry;
  auto cases = std::make_shared<SwitchableCollector>();
  ASSERT_TRUE(registry.add(cases));
  http::Handler handler = mustMake(newMetricsHandler(registry));

  cases->duplicate = true;
  RecordingWriter failed;
  handler(failed, request({{"Accept-Encoding", "gzip"}, {"Accept", kDelimitedRange}}));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(failed.header("X-Content-Type-Options").value_or(""), "nosniff");
  EXPECT_EQ(failed.header("Content-Encoding").value_or(""), "");
  EXPECT_EQ(failed.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"salesforce_cases\" { label { name: \"status\" value: \"Open\" } counter { "
            "value: 3 }} "
            "was collected before with the same name and label values\n");

  cases->duplicate = false;
  RecordingWriter ok;
  handler(ok, request());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, handlerMetrics(1, 0, 1) +
                         "# HELP salesforce_cases Cases.\n# TYPE salesforce_cases counter\n"
                         "salesforce_cases{status=\"Open\"} 3\n");
}

// The body of a scrape, decompressed when it was compressed, as text or as messages.
struct Decoded {
  std::string text;
  std::vector<pb::MetricFamily> families;
};

Decoded decode(const RecordingWriter& w) {
  std::string body = w.header("Content-Encoding").value_or("") == "gzip" ? testing::gunzip(w.body) : w.body;
  std::string type = w.header("Content-Type").value_or("");
  Decoded decoded;
  if (type == kProtoType + "delimited") {
    decoded.families = testing::decodeDelimited(body);
  } else if (type == kProtoType + "text" || type == kProtoType + "compact-text") {
    // Families are separated by the line feed each one ends with: a blank line in the multi-line
    // form, the line end in the one-line form.
    std::string separator = type == kProtoType + "text" ? "\n\n" : "\n";
    for (size_t start = 0; start < body.size();) {
      size_t end = body.find(separator, start);
      EXPECT_NE(end, std::string::npos) << "unterminated family";
      if (end == std::string::npos) break;
      decoded.families.emplace_back();
      EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(body.substr(start, end - start),
                                                                &decoded.families.back()));
      start = end + separator.size();
    }
  } else {
    decoded.text = body;
  }
  return decoded;
}

TEST(MetricsHandlerTest, NegotiatesFormatAndCompression) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;
    bool gzip;
  };
  const Case cases[] = {
      {"GET", {}, kTextType, false},
      {"GET", {{"Accept", ""}, {"Accept-Encoding", "deflate"}}, kTextType, false},
      {"GET", {{"Accept-Encoding", "deflate, gzip"}}, kTextType, true},
      {"GET", {{"accept-encoding", "gzip;q=0"}}, kTextType, true},
      {"GET", {{"Accept-Encoding", "GZIP"}}, kTextType, false},
      {"GET",
       {{"Accept", kDelimitedRange + ";q=0.7,text/plain;version=0.0.4;q=0.3"}},
       kProtoType + "delimited",
       false},
      {"POST", {{"Accept", kDelimitedRange}, {"Accept-Encoding", "gzip"}}, kProtoType + "delimited", true},
      {"GET",
       {{"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text"}},
       kProtoType + "text",
       false},
      {"DELETE",
       {{"Accept",
         "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text"},
        {"Accept-Encoding", "gzip"}},
       kProtoType + "compact-text",
       true},
      {"GET", {{"Accept", "application/openmetrics-text;version=1.0.0"}}, kTextType, false},
  };
  Registry registry;
  auto desc = newDesc("salesforce_orders", "Orders.", {"status"});
  ASSERT_TRUE(
      registry.add(testing::fixedCollector({desc}, {sampleOf(desc, MetricType::counter, 7, {"New"})})));
  http::Handler handler = mustMake(newMetricsHandler(registry));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.contentType + (c.gzip ? " gzip" : ""));
    RecordingWriter w;
    handler(w, request(c.headers, c.method));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.header("Content-Type").value_or(""), c.contentType);
    EXPECT_EQ(w.header("Content-Encoding").value_or(""), c.gzip ? "gzip" : "");
    Decoded decoded = decode(w);
    if (c.contentType == kTextType) {
      EXPECT_NE(decoded.text.find("\nsalesforce_orders{status=\"New\"} 7\n"), std::string::npos)
          << decoded.text;
      continue;
    }
    std::vector<std::string> names;
    for (const auto& family : decoded.families) names.push_back(family.name());
    ASSERT_EQ(names, (std::vector<std::string>{"metrics_handler_requests_in_flight",
                                               "metrics_handler_requests_total", "salesforce_orders"}));
    const pb::MetricFamily& orders = decoded.families[2];
    EXPECT_EQ(orders.type(), pb::COUNTER);
    ASSERT_EQ(orders.metric_size(), 1);
    EXPECT_EQ(orders.metric(0).counter().value(), 7);
    EXPECT_EQ(orders.metric(0).label(0).value(), "New");
  }
}

TEST(MetricsHandlerTest, StreamsALargeBodyInPieces) {
  Registry registry;
  auto desc = newDesc("salesforce_cases", "Cases.", {"subject"});
  std::vector<Sample> samples;
  for (int i = 0; i < 5000; ++i)
    samples.push_back(sampleOf(desc, MetricType::counter, i,
                               {"subject number " + std::to_string(i) + std::string(40, 'x')}));
  ASSERT_TRUE(registry.add(testing::fixedCollector({desc}, std::move(samples))));
  http::Handler handler = mustMake(newMetricsHandler(registry));

  RecordingWriter plain;
  handler(plain, request());
  EXPECT_GT(plain.pieces.size(), 5u);
  EXPECT_LE(*std::max_element(plain.pieces.begin(), plain.pieces.end()), exposition::kPieceSize + 1024);

  RecordingWriter compressed;
  handler(compressed, request({{"Accept-Encoding", "gzip"}}));
  ASSERT_EQ(compressed.header("Content-Encoding").value_or(""), "gzip");
  std::string expected = plain.body;
  std::string before = "metrics_handler_requests_total{code=\"200\"} 0\n";
  expected.replace(expected.find(before), before.size(), "metrics_handler_requests_total{code=\"200\"} 1\n");
  EXPECT_EQ(testing::gunzip(compressed.body), expected);
  EXPECT_LT(compressed.body.size(), plain.body.size());
}

TEST(MetricsHandlerTest, StopsAtTheFirstRefusedWriteAndCountsTheStatusSent) {
  Registry registry;
  auto desc = newDesc("big", "", {"i"});
  std::vector<Sample> samples;
  for (int i = 0; i < 20000; ++i)
    samples.push_back(sampleOf(desc, MetricType::gauge, i, {std::to_string(i * 7919)}));
  ASSERT_TRUE(registry.add(testing::fixedCollector({desc}, std::move(samples))));
  http::Handler handler = mustMake(newMetricsHandler(registry));

  const std::vector<std::pair<std::string, std::string>> encodings[] = {{}, {{"Accept-Encoding", "gzip"}}};
  for (const auto& headers : encodings) {
    SCOPED_TRACE(headers.empty() ? "plain" : "gzip");
    RecordingWriter gone(0);
    handler(gone, request(headers));
    EXPECT_EQ(gone.writes, 1);
  }
  RecordingWriter after;
  handler(after, request());
  EXPECT_NE(after.body.find("\n" + handlerMetrics(1, 2, 0)), std::string::npos);
}

}  // namespace
}  // namespace sfprom::scrape

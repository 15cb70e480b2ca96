#include "scrape/probe_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "metrics/registry.h"
#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::scrape {
namespace {

using metrics::DescPtr;
using metrics::MetricType;
using metrics::Sample;
using metrics::Sink;
using testing::RecordingWriter;
using testing::requestFor;

// One gauge sample with the target's name, and a count of the gatherings that reached it.
class NamedCollector final : public metrics::Collector {
 public:
  explicit NamedCollector(std::string name)
      : name_(std::move(name)), desc_(metrics::newDesc("target_up", "The target.", {"name"})) {}
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    ++collected;
    sink.yield(testing::sampleOf(desc_, MetricType::gauge, 1, {name_}));
  }
  mutable std::atomic<int> collected{0};

 private:
  std::string name_;
  DescPtr desc_;
};

struct Target {
  std::shared_ptr<NamedCollector> collector;
  std::shared_ptr<metrics::Registry> registry;
};

Target target(const std::string& name) {
  Target t{std::make_shared<NamedCollector>(name), std::make_shared<metrics::Registry>()};
  EXPECT_TRUE(t.registry->add(t.collector));
  return t;
}

RecordingWriter probe(const http::Handler& handler, const std::string& target) {
  RecordingWriter w;
  handler(w, requestFor("GET", "/probe", target));
  return w;
}

std::string exposition(const std::string& name) {
  return "# HELP target_up The target.\n# TYPE target_up gauge\ntarget_up{name=\"" + name + "\"} 1\n";
}

TEST(ProbeHandlerTest, ServesTheNamedTargetAndRefusesEveryOtherQueryUngathered) {
  Target prod = target("prod"), uat = target("uat");
  ProbeTargetSet targets;
  targets.replace(
      std::make_shared<const ProbeTargets>(ProbeTargets{{"prod", prod.registry}, {"uat", uat.registry}}));
  const http::Handler handler = newProbeHandler("org", targets, std::chrono::seconds(5));

  const struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/probe?org=prod", 200, exposition("prod")},
      {"/probe?org=uat&module=x", 200, exposition("uat")},
      {"/probe?module=x&org=u%61t", 200, exposition("uat")},
      {"/probe", 400, "missing org\n"},
      {"/probe?", 400, "missing org\n"},
      {"/probe?target=prod", 400, "missing org\n"},
      {"/probe?org=%zz", 400, "missing org\n"},
      {"/probe?org=prod&org=prod", 400, "repeated org\n"},
      {"/probe?org=prod&org=uat", 400, "repeated org\n"},
      {"/probe?org=staging", 400, "unknown org \"staging\"\n"},
      {"/probe?org=", 400, "unknown org \"\"\n"},
      {"/probe?org=PROD", 400, "unknown org \"PROD\"\n"},
      {"/probe?org=https://evil.example/", 400, "unknown org \"https://evil.example/\"\n"},
      {"/probe?org=a%0Ab%22", 400, "unknown org \"a\\nb\\\"\"\n"},
  };
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RecordingWriter w = probe(handler, c.target);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    if (c.status == 400) {
      EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_EQ(w.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
      ++served;
    }
  }
  // A refused probe gathers nothing.
  EXPECT_EQ(prod.collector->collected + uat.collector->collected, served);
}

TEST(ProbeHandlerTest, NegotiatesAndCompressesAsTheMetricsHandler) {
  Target prod = target("prod");
  ProbeTargetSet targets;
  targets.replace(std::make_shared<const ProbeTargets>(ProbeTargets{{"prod", prod.registry}}));
  const http::Handler handler = newProbeHandler("org", targets, std::chrono::seconds(5));
  http::Request r = requestFor("GET", "/probe", "/probe?org=prod");
  r.headers = {{"Accept-Encoding", "gzip"}};
  RecordingWriter w;
  handler(w, r);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header("Content-Encoding"), "gzip");
  EXPECT_EQ(testing::gunzip(w.body), exposition("prod"));
}

TEST(ProbeHandlerTest, WithoutTargetsEveryProbeIsAnUnknownPath) {
  ProbeTargetSet targets;
  const http::Handler handler = newProbeHandler("org", targets, std::chrono::seconds(5));
  for (const std::string target : {"/probe?org=prod", "/probe"}) {
    SCOPED_TRACE(target);
    RecordingWriter w = probe(handler, target);
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.body, "404 page not found\n");
  }
  targets.replace(std::make_shared<const ProbeTargets>());
  EXPECT_EQ(probe(handler, "/probe?org=prod").status, 404);
}

TEST(ProbeHandlerTest, ASetReplacedServesTheNewTargetsAndReleasesTheOld) {
  Target prod = target("prod"), uat = target("uat");
  ProbeTargetSet targets;
  targets.replace(
      std::make_shared<const ProbeTargets>(ProbeTargets{{"prod", prod.registry}, {"uat", uat.registry}}));
  const http::Handler handler = newProbeHandler("org", targets, std::chrono::seconds(5));
  EXPECT_EQ(probe(handler, "/probe?org=uat").status, 200);

  std::weak_ptr<metrics::Registry> removed = uat.registry;
  uat.registry.reset();
  targets.replace(std::make_shared<const ProbeTargets>(ProbeTargets{{"prod", prod.registry}}));
  EXPECT_TRUE(removed.expired());  // the org removed, its collector and sessions with it
  RecordingWriter w = probe(handler, "/probe?org=uat");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "unknown org \"uat\"\n");
  EXPECT_EQ(probe(handler, "/probe?org=prod").body, exposition("prod"));
}

}  // namespace
}  // namespace sfprom::scrape

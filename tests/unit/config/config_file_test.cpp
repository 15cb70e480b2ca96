#include "config/config_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/builtin_config.h"
#include "config/duration.h"
#include "config/metric_fields.h"

namespace sfprom::config {
namespace {

const std::filesystem::path kRepoRoot =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();

bool sameMetric(const MetricConfig& a, const MetricConfig& b) {
  if (a.name != b.name || a.help != b.help || a.kind != b.kind || a.query != b.query ||
      a.valueField != b.valueField || a.paginate != b.paginate || a.labels.size() != b.labels.size())
    return false;
  for (std::size_t i = 0; i < a.labels.size(); ++i)
    if (a.labels[i].name != b.labels[i].name || a.labels[i].field != b.labels[i].field ||
        a.labels[i].rename != b.labels[i].rename)
      return false;
  return true;
}

TEST(ConfigFileTest, ReadsEveryKeyAndAppliesTheDefaults) {
  auto config = parseConfig(R"(
metrics:
  - name: salesforce_open_cases
    help: Open cases by status and owner
    type: counter
    query: >-
      SELECT Status, Owner.Name, COUNT(Id) total FROM Case
      WHERE IsClosed = false GROUP BY Status, Owner.Name
    value: total
    labels:
      status: Status
      owner: Name
      also_status: Status
    rename:
      status:
        New: Nouveau
        "0": zero
    paginate: true
    on_duplicate: sum
  - name: leads
    query: SELECT COUNT(Id) FROM Lead
)",
                            "c.yml");
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->metrics.size(), 2u);
  const MetricConfig& cases = config->metrics[0];
  EXPECT_EQ(cases.name, "salesforce_open_cases");
  EXPECT_EQ(cases.help, "Open cases by status and owner");
  EXPECT_EQ(cases.kind, MetricKind::counter);
  EXPECT_EQ(cases.query,
            "SELECT Status, Owner.Name, COUNT(Id) total FROM Case WHERE IsClosed = false GROUP BY Status, "
            "Owner.Name");
  EXPECT_EQ(cases.valueField, "total");
  ASSERT_EQ(cases.labels.size(), 3u);  // in the order written
  EXPECT_EQ(cases.labels[0].name, "status");
  EXPECT_EQ(cases.labels[1].field, "Name");
  EXPECT_EQ(cases.labels[2].name, "also_status");
  EXPECT_EQ(cases.labels[0].rename, (Renames{{"New", "Nouveau"}, {"0", "zero"}}));
  EXPECT_TRUE(cases.labels[1].rename.empty());
  EXPECT_TRUE(cases.paginate);
  EXPECT_EQ(cases.failureWording, FailureWording::namesMetric);
  EXPECT_EQ(cases.onDuplicate, OnDuplicate::sum);
  EXPECT_EQ((std::pair{cases.queryAt.line, cases.queryAt.column}), (std::pair{6, 12}));  // at ">-"

  const MetricConfig& leads = config->metrics[1];
  EXPECT_EQ(leads.help, "");
  EXPECT_EQ(leads.kind, MetricKind::gauge);
  EXPECT_EQ(leads.valueField, "expr0");
  EXPECT_TRUE(leads.labels.empty());
  EXPECT_FALSE(leads.paginate);
  EXPECT_EQ(leads.interval, std::chrono::milliseconds(0));
  EXPECT_EQ(leads.onDuplicate, OnDuplicate::fail);
  EXPECT_EQ((std::pair{leads.queryAt.line, leads.queryAt.column}), (std::pair{21, 12}));
  EXPECT_EQ(config->batching, Batching::composite);  // a file's default
  EXPECT_FALSE(config->limits);
}

TEST(ConfigFileTest, BatchingIntervalsAndLimits) {
  auto config = parseConfig(R"(
batch: none
interval: 5m
limits:
  interval: 1h
  names: [DailyApiRequests, DataStorageMB]
metrics:
  - name: a
    query: SELECT COUNT(Id) FROM Lead
  - name: b
    query: SELECT COUNT(Id) FROM Case
    interval: 1h30m
  - name: c
    query: SELECT COUNT(Id) FROM Case
    interval: 0
)",
                            "c.yml");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->batching, Batching::none);
  EXPECT_EQ(config->metrics[0].interval, std::chrono::minutes(5));
  EXPECT_EQ(config->metrics[1].interval, std::chrono::minutes(90));
  EXPECT_EQ(config->metrics[2].interval, std::chrono::milliseconds(0));
  ASSERT_TRUE(config->limits);
  EXPECT_EQ(config->limits->interval, std::chrono::hours(1));
  EXPECT_EQ(config->limits->names, (std::vector<std::string>{"DailyApiRequests", "DataStorageMB"}));

  auto bare = parseConfig("limits:\nmetrics:\n  - name: a\n    query: q\n", "c.yml");
  ASSERT_TRUE(bare) << bare.error().message;
  ASSERT_TRUE(bare->limits);
  EXPECT_EQ(bare->limits->interval, std::chrono::minutes(5));
  EXPECT_TRUE(bare->limits->names.empty());
  EXPECT_EQ(builtinConfig().batching, Batching::none);
}

TEST(ConfigFileTest, Durations) {
  using std::chrono::milliseconds;
  const struct {
    const char* text;
    std::optional<milliseconds> want;
  } cases[] = {
      {"0", milliseconds(0)},
      {"30s", milliseconds(30'000)},
      {"5m", milliseconds(300'000)},
      {"1h30m", milliseconds(5'400'000)},
      {"500ms", milliseconds(500)},
      {"1d", milliseconds(86'400'000)},
      {"1m30s500ms", milliseconds(90'500)},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"m", std::nullopt},
      {"30m1h", std::nullopt},
      {"1h1h", std::nullopt},
      {"-5m", std::nullopt},
      {"5 m", std::nullopt},
      {"99999999999d", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDuration(c.text), c.want);
  }
}

TEST(ConfigFileTest, TheShippedFileIsTheBuiltInConfiguration) {
  auto shipped = loadConfigFile(kRepoRoot / "config" / "cases-and-orders.yml");
  ASSERT_TRUE(shipped) << shipped.error().message;
  QueryConfig builtin = builtinConfig();
  ASSERT_EQ(shipped->metrics.size(), builtin.metrics.size());
  for (std::size_t i = 0; i < builtin.metrics.size(); ++i)
    EXPECT_TRUE(sameMetric(shipped->metrics[i], builtin.metrics[i])) << builtin.metrics[i].name;
}

TEST(ConfigFileTest, TheBuiltInConfigurationReadsOnlyFieldsItsQueriesYield) {
  for (const MetricConfig& metric : builtinConfig().metrics) {
    const std::optional<FieldProblem> problem = checkMetricFields(metric, false);
    EXPECT_FALSE(problem) << metric.name << ": " << problem->what;
  }
}

TEST(ConfigFileTest, TheStandardOrgExampleLoads) {
  auto example = loadConfigFile(kRepoRoot / "config" / "standard-org.yml");
  ASSERT_TRUE(example) << example.error().message;
  EXPECT_GE(example->metrics.size(), 3u);
}

TEST(ConfigFileTest, RefusesWhatCannotBeUsedWithOneLineNamingThePlace) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"metrics: [", "f.yml:1:1: end of sequence flow not found"},
      {"metrics:\n  - name: a\n    query: q\n   bad indent: x\n", "f.yml:4:4: end of sequence not found"},
      {"- a\n", "f.yml:1:1: the file must hold a mapping with the key \"metrics\""},
      {"", "f.yml: the file must hold a mapping with the key \"metrics\""},
      {"metric:\n  - name: a\n",
       "f.yml:1:1: unknown key \"metric\" (the file holds metrics, batch, interval, limits, orgs)"},
      {"metrics: {}\n", "f.yml:1:10: \"metrics\" must be a list of metrics"},
      {"metrics: []\n", "f.yml:1:10: \"metrics\" is empty: name at least one metric"},
      {"metrics:\n  - name: a\n    query: q\n    nmae: b\n",
       "f.yml:4:5: unknown key \"nmae\" (a metric has name, help, type, query, value, labels, rename, "
       "paginate, interval, on_duplicate)"},
      {"metrics:\n  - name: a\n    query: q\n    on_duplicate: add\n",
       "f.yml:4:19: unknown on_duplicate \"add\" (fail or sum)"},
      {"batch: all\nmetrics:\n  - name: a\n    query: q\n",
       "f.yml:1:8: unknown batch \"all\" (composite or none)"},
      {"interval: 5 minutes\nmetrics:\n  - name: a\n    query: q\n",
       "f.yml:1:11: \"interval\" must be a duration such as 30s, 5m, 1h30m or 0 (units ms, s, m, h, d)"},
      {"metrics:\n  - name: a\n    query: q\n    interval: 30m1h\n",
       "f.yml:4:15: \"interval\" must be a duration such as 30s, 5m, 1h30m or 0 (units ms, s, m, h, d)"},
      {"limits: [a]\nmetrics:\n  - name: a\n    query: q\n",
       "f.yml:1:9: \"limits\" must be a mapping of interval and names"},
      {"limits:\n  every: 5m\nmetrics:\n  - name: a\n    query: q\n",
       "f.yml:2:3: unknown key \"every\" (limits have interval, names)"},
      {"metrics:\n  - query: q\n", "f.yml:2:5: a metric without \"name\""},
      {"metrics:\n  - name: a\n", "f.yml:2:5: metric \"a\" has no \"query\""},
      {"metrics:\n  - name: a\n    query: \"\"\n", "f.yml:3:12: \"query\" is empty"},
      {"metrics:\n  - name: 1a\n    query: q\n",
       "f.yml:2:11: \"1a\" is not a valid metric name ([a-zA-Z_:][a-zA-Z0-9_:]*)"},
      {"metrics:\n  - name: [a]\n    query: q\n", "f.yml:2:11: \"name\" must be text"},
      {"metrics:\n  - name: a\n    query: q\n    labels:\n      bad-name: Status\n",
       "f.yml:5:7: \"bad-name\" is not a valid label name ([a-zA-Z_][a-zA-Z0-9_]*, not beginning \"__\")"},
      {"metrics:\n  - name: a\n    query: q\n    labels:\n      __x: Status\n",
       "f.yml:5:7: \"__x\" is not a valid label name ([a-zA-Z_][a-zA-Z0-9_]*, not beginning \"__\")"},
      {"metrics:\n  - name: a\n    query: q\n    labels:\n      s: Status\n      s: Other\n",
       "f.yml:6:7: label \"s\" is named twice"},
      {"metrics:\n  - name: a\n    query: q\n  - name: b\n    query: q\n  - name: a\n    query: q\n",
       "f.yml:6:11: metric name \"a\" is used twice (first at line 2)"},
      {"metrics:\n  - name: a\n    query: q\n    labels: {s: Status}\n    rename: {t: {x: y}}\n",
       "f.yml:5:14: rename names label \"t\", which is not in \"labels\""},
      {"metrics:\n  - name: a\n    query: q\n    labels: {s: Status}\n    rename: {s: {x: a\xff}}\n",
       "f.yml:5:21: the renamed value is not valid UTF-8"},
      {"metrics:\n  - name: a\n    query: q\n    type: histogram\n",
       "f.yml:4:11: unknown type \"histogram\" (gauge, counter or untyped)"},
      {"metrics:\n  - name: a\n    query: q\n    paginate: maybe\n",
       "f.yml:4:15: \"paginate\" must be true or false"},
      {"metrics:\n  - name: a\n    query: q\n    labels: [Status]\n",
       "f.yml:4:13: \"labels\" must map label names to fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = parseConfig(c.text, "f.yml");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, c.error);
    EXPECT_EQ(config.error().code, ErrorCode::invalidArgument);
  }
}

// The fields a metric reads are held to what its query's SELECT list yields, and the refusal is
// shown where the file names what is wrong.
TEST(ConfigFileTest, RefusesFieldsTheQueryDoesNotYield) {
  const std::string grouped = "    query: SELECT Priority, COUNT(Id) FROM Case GROUP BY Priority\n";
  const struct {
    std::string metric;
    std::string error;  // empty: accepted
  } cases[] = {
      {grouped + "    labels:\n      priority: Priorty\n",
       "f.yml:5:17: label \"priority\": field \"Priorty\" is not in the query's SELECT list (it yields: "
       "Priority, expr0)"},
      {grouped + "    value: expr1\n",
       "f.yml:4:12: value field \"expr1\" is not in the query's SELECT list (it yields: Priority, expr0)"},
      {"    query: SELECT Priority, COUNT(Id) n FROM Case GROUP BY Priority\n",
       "f.yml:3:12: the default value field \"expr0\" is not in the query's SELECT list (it yields: "
       "Priority, "
       "n): name the value field with \"value\""},
      {"    query: SELECT Owner.Name, COUNT(Id) FROM Case GROUP BY Owner.Name\n    labels: {owner: "
       "Owner.Name}\n",
       "f.yml:4:21: label \"owner\": field \"Owner.Name\" is not in the query's SELECT list (it yields: "
       "Name, "
       "expr0)"},
      {"    query: SELECT Id, Owner.Name FROM Case\n    labels: {id: Id, owner: Name}\n",
       "f.yml:4:29: label \"owner\": field \"Name\" is not in the query's SELECT list (it yields: Id, "
       "Owner.Name)"},
      {"    query: SELECT COUNT() FROM Case WHERE IsClosed = false\n",
       "f.yml:3:12: a SELECT COUNT() query answers with its count alone, in totalSize: set \"value: "
       "totalSize\""},
      {"    query: SELECT COUNT() FROM Case\n    value: expr0\n",
       "f.yml:4:12: a SELECT COUNT() query answers with its count alone, in totalSize: set \"value: "
       "totalSize\""},
      {"    query: SELECT COUNT() FROM Case\n    value: totalSize\n    labels:\n      status: Status\n",
       "f.yml:6:7: \"value: totalSize\" publishes one sample for the whole answer: \"labels\" must be empty"},
      // Accepted.
      {grouped + "    labels: {priority: priority}\n    value: EXPR0\n", ""},
      {"    query: SELECT COUNT() FROM Case\n    value: totalSize\n", ""},
      {"    query: SELECT COUNT() FROM Case WHERE Subject = 'a, b'\n    value: totalSize\n    labels: {}\n",
       ""},
      {"    query: SELECT Id FROM Case WHERE IsClosed = false\n    value: totalSize\n    paginate: true\n",
       ""},
      {"    query: SELECT Id, Owner.Name FROM Case\n    labels: {id: Id, owner: Owner.Name}\n", ""},
      {"    query: SELECT FIELDS(ALL) FROM Case LIMIT 200\n    labels: {anything: Anything}\n", ""},
  };
  for (const auto& c : cases) {
    const std::string text = "metrics:\n  - name: a\n" + c.metric;
    SCOPED_TRACE(text);
    auto config = parseConfig(text, "f.yml");
    if (c.error.empty()) {
      EXPECT_TRUE(config) << config.error().message;
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().message, c.error);
    }
  }
}

TEST(ConfigFileTest, AFileThatCannotBeReadIsNamed) {
  auto config = loadConfigFile("/nonexistent/queries.yml");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "open /nonexistent/queries.yml: No such file or directory");
}

}  // namespace
}  // namespace sfprom::config

#include "app/reloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/query_config.h"
#include "salesforce/login.h"
#include "support/metrics_fixtures.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace sfprom::app {
namespace {

using sfprom::testing::sampleLines;
using sfprom::testing::SampleList;
using sfprom::testing::StderrCapture;
using sfprom::testing::TempDir;

// bcrypt (cost 4) of "s3cret pass".
constexpr const char* kHash = "$2b$04$/y3Y8pSfkSG9faOHc5gdv.nQFcKkfChGgzpBMiqPeotATzVrIr8iK";

std::string metricsFile(const std::vector<std::string>& names) {
  std::string text = "metrics:\n";
  for (const std::string& name : names)
    text += "  - name: " + name +
            "\n    query: SELECT Status, COUNT(Id) FROM Case GROUP BY Status\n    labels: {status: Status}\n";
  return text;
}

std::vector<std::string> described(const metrics::Collector& collector) {
  struct : metrics::Sink<metrics::DescPtr> {
    void yield(metrics::DescPtr desc) override { names.push_back(desc->name); }
    std::vector<std::string> names;
  } sink;
  collector.describe(sink);
  return sink.names;
}

std::vector<std::string> statusLines(const Reloader& reloader) {
  SampleList sink;
  reloader.status()->collect(sink, {});
  return sampleLines(sink.samples);
}

class ReloaderTest : public ::testing::Test {
 protected:
  // A reloader of the files at configPath and webConfigPath as they are now.
  Reloader& start(const std::string& configPath, const std::string& webConfigPath = "") {
    ReloadOptions options{
        .configPath = configPath,
        .webConfigPath = webConfigPath,
        .context = {.sessions = std::make_shared<salesforce::SoapLogin>(salesforce::LoginSettings{}),
                    .testEndpoint = false},
        .selfMetrics = true,
        .unixTime = [this] { return now; }};
    Result<config::QueryConfig> queries = loadQueryConfig(configPath);
    EXPECT_TRUE(queries.has_value());
    Result<WebSecurity> web = readWebSecurity(webConfigPath, {});
    EXPECT_TRUE(web.has_value());
    InForce initial{*configure(*queries, options.context), *web};
    reloader_.emplace(std::move(options), std::move(initial));
    return *reloader_;
  }

  TempDir dir;
  double now = 1700000000;

 private:
  std::optional<Reloader> reloader_;
};

// Each reload reads the file again: a usable one is put in force, an unchanged one keeps the parts in
// force, one that cannot be used (unreadable, or clashing with the exporter's own metrics) keeps the
// configuration in force, and the reload status tells how the last one went.
TEST_F(ReloaderTest, AFileThatCannotBeUsedKeepsTheConfigurationInForce) {
  const std::string path = dir.write("q.yml", metricsFile({"cases"})).string();
  Reloader& reloader = start(path);
  EXPECT_TRUE(reloader.reloadable());
  EXPECT_EQ(statusLines(reloader),
            (std::vector<std::string>{"sfprom_config_last_reload_successful 1",
                                      "sfprom_config_last_reload_success_timestamp_seconds 1.7e+09"}));
  struct Case {
    const char* name;
    std::string file;
    std::string error;  // empty: put in force
    std::vector<std::string> served;
    bool kept;  // the parts in force are kept as they are
  };
  const Case cases[] = {
      {"unchanged", metricsFile({"cases"}), "", {"cases"}, true},
      {"a metric added", metricsFile({"cases", "open_cases"}), "", {"cases", "open_cases"}, false},
      {"a key misspelt",
       "metrics:\n  - nmae: cases\n",
       "reload failed: configuration error: " + path + ":2:5: unknown key \"nmae\"",
       {"cases", "open_cases"},
       true},
      {"a name of the exporter's own",
       metricsFile({"sfprom_build_info"}),
       "reload failed: configuration error: " + path +
           ": a previously registered descriptor with the same fully-qualified name as Desc{fqName: "
           "\"sfprom_build_info\"",
       {"cases", "open_cases"},
       true},
      {"no file",
       "",
       "reload failed: configuration error: open " + path + ": No such file or directory",
       {"cases", "open_cases"},
       true},
      {"mended", metricsFile({"cases"}), "", {"cases"}, false},
  };
  double lastSuccess = now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now += 60;
    if (c.file.empty())
      std::filesystem::remove(path);
    else
      dir.write("q.yml", c.file);
    const std::shared_ptr<const Configured> before = reloader.configured();
    StderrCapture log;
    Status reloaded = reloader.reload();
    const std::vector<std::string> logged = log.messages();
    ASSERT_EQ(logged.size(), 1u);
    if (c.error.empty()) {
      EXPECT_TRUE(reloaded.has_value());
      EXPECT_EQ(logged[0], "configuration reloaded from " + path);
      lastSuccess = now;
    } else {
      ASSERT_FALSE(reloaded.has_value());
      EXPECT_TRUE(reloaded.error().message.starts_with(c.error)) << reloaded.error().message;
      EXPECT_EQ(logged[0], reloaded.error().message);  // one line, the answer's
    }
    EXPECT_EQ(reloader.configured() == before, c.kept);
    std::vector<std::string> served = described(*reloader.collector());
    served.resize(c.served.size());  // the self-metrics follow
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(statusLines(reloader)[0],
              std::string("sfprom_config_last_reload_successful ") + (c.error.empty() ? "1" : "0"));
    SampleList sink;
    reloader.status()->collect(sink, {});
    EXPECT_EQ(sink.samples[1].value, lastSuccess);
  }
}

// The web configuration's users follow the file; TLS cannot be turned on by a reload.
TEST_F(ReloaderTest, UsersFollowTheWebConfiguration) {
  const std::string path = dir.write("q.yml", metricsFile({"cases"})).string();
  const std::string web = dir.write("web.yml", "").string();
  Reloader& reloader = start(path, web);
  EXPECT_EQ(reloader.auth(), nullptr);
  struct Case {
    const char* name;
    std::string file;
    bool usable;
    bool users;
  };
  const Case cases[] = {
      {"a user added", std::string("basic_auth_users:\n  prom: ") + kHash + "\n", true, true},
      {"an unusable hash", "basic_auth_users:\n  prom: plain\n", false, true},
      {"TLS turned on", "tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n", false, true},
      {"every user gone", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("web.yml", c.file);
    StderrCapture log;
    Status reloaded = reloader.reload();
    EXPECT_EQ(reloaded.has_value(), c.usable);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{c.usable ? "configuration reloaded from " + path + " and " + web
                                                : reloaded.error().message});
    if (!c.usable) {
      EXPECT_TRUE(reloaded.error().message.starts_with("reload failed: SFPROM_WEB_CONFIG: "));
    }
    EXPECT_EQ(reloader.auth() != nullptr, c.users);
    EXPECT_EQ(reloader.tls(), nullptr);
  }
}

TEST_F(ReloaderTest, WithoutFilesThereIsNothingToReload) {
  const ConfigureContext context{
      .sessions = std::make_shared<salesforce::SoapLogin>(salesforce::LoginSettings{}),
      .testEndpoint = false};
  Result<config::QueryConfig> builtin = loadQueryConfig("");
  ASSERT_TRUE(builtin.has_value());
  InForce initial{*configure(*builtin, context), {}};
  Reloader reloader({.configPath = "", .webConfigPath = "", .context = context, .authLimits = {}},
                    std::move(initial));
  EXPECT_FALSE(reloader.reloadable());
}

}  // namespace
}  // namespace sfprom::app

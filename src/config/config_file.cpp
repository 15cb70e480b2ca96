#include "config/config_file.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/utf8.h"
#include "config/metric_fields.h"
#include "config/org_reader.h"
#include "config/yaml_document.h"
#include "config/yaml_fields.h"
#include "metrics/names.h"

namespace sfprom::config {

namespace {

// Reads one document; every check throws a YamlProblem, caught once in parseConfig.
class Reader {
 public:
  explicit Reader(std::string_view fileName) : fileName_(fileName) {}

  QueryConfig read(const YAML::Node& root) {
    if (!root.IsMap()) fail(root, "the file must hold a mapping with the key \"metrics\"");
    QueryConfig config;
    // A file's queries go out in Composite batches unless it says otherwise.
    config.batching = Batching::composite;
    for (const auto& entry : root) {
      std::string key = yamlKey(entry.first);
      if (key == "batch") {
        config.batching = batchingOf(entry.second);
      } else if (key == "interval") {
        defaultInterval_ = yamlDuration(entry.second, key);
      } else if (key == "limits") {
        config.limits = yamlLimits(entry.second);
      } else if (key != "metrics" && key != "orgs") {
        fail(entry.first,
             "unknown key " + inQuotes(key) + " (the file holds metrics, batch, interval, limits, orgs)");
      }
    }
    YAML::Node metrics = root["metrics"];
    if (!metrics) fail(root, "\"metrics\" is missing");
    if (!metrics.IsSequence()) fail(metrics, "\"metrics\" must be a list of metrics");
    if (metrics.size() == 0) fail(metrics, "\"metrics\" is empty: name at least one metric");

    std::unordered_map<std::string, int> lineOf;  // metric name -> the line that first named it
    for (const YAML::Node& node : metrics) {
      MetricConfig metric = readMetric(node);
      auto [first, added] = lineOf.try_emplace(metric.name, node["name"].Mark().line + 1);
      if (!added)
        fail(node["name"], "metric name " + inQuotes(metric.name) + " is used twice (first at line " +
                               std::to_string(first->second) + ")");
      config.metrics.push_back(std::move(metric));
    }
    // Last: an org chooses among the metrics and takes the file's limits.
    if (YAML::Node orgs = root["orgs"]) config.orgs = readOrgs(orgs, config, fileName_);
    return config;
  }

 private:
  [[noreturn]] static void fail(const YAML::Node& node, std::string what) {
    refuseNode(node, std::move(what));
  }

  static Batching batchingOf(const YAML::Node& node) {
    std::string batch = yamlText(node, "batch");
    if (batch == "composite") return Batching::composite;
    if (batch == "none") return Batching::none;
    fail(node, "unknown batch " + inQuotes(batch) + " (composite or none)");
  }

  MetricConfig readMetric(const YAML::Node& node) {
    if (!node.IsMap())
      fail(node, "a metric must be a mapping of name, help, type, query, value, labels, ...");
    MetricConfig metric;
    metric.interval = defaultInterval_;
    std::optional<YAML::Node> renames;
    bool hasName = false, hasQuery = false;
    for (const auto& entry : node) {
      std::string key = yamlKey(entry.first);
      const YAML::Node& value = entry.second;
      if (key == "name") {
        metric.name = yamlNonEmptyText(value, key);
        if (!metrics::isValidMetricName(metric.name))
          fail(value, inQuotes(metric.name) + " is not a valid metric name ([a-zA-Z_:][a-zA-Z0-9_:]*)");
        hasName = true;
      } else if (key == "help") {
        metric.help = yamlText(value, key);
      } else if (key == "type") {
        metric.kind = kindOf(value);
      } else if (key == "query") {
        metric.query = yamlNonEmptyText(value, key);
        metric.queryAt = {value.Mark().line + 1, value.Mark().column + 1};
        hasQuery = true;
      } else if (key == "value") {
        metric.valueField = yamlNonEmptyText(value, key);
      } else if (key == "labels") {
        metric.labels = readLabels(value);
      } else if (key == "rename") {
        renames = value;
      } else if (key == "paginate") {
        metric.paginate = yamlFlag(value, key);
      } else if (key == "interval") {
        metric.interval = yamlDuration(value, key);
      } else if (key == "on_duplicate") {
        metric.onDuplicate = onDuplicateOf(value);
      } else {
        fail(entry.first, "unknown key " + inQuotes(key) +
                              " (a metric has name, help, type, query, value, labels, rename, paginate, "
                              "interval, on_duplicate)");
      }
    }
    if (!hasName) fail(node, "a metric without \"name\"");
    if (!hasQuery) fail(node, "metric " + inQuotes(metric.name) + " has no \"query\"");
    if (renames) readRenames(*renames, metric.labels);
    checkFields(node, metric);
    return metric;
  }

  // Each field against what the query yields, a problem shown where the file names what is wrong.
  static void checkFields(const YAML::Node& node, const MetricConfig& metric) {
    const YAML::Node value = node["value"];
    const std::optional<FieldProblem> problem = checkMetricFields(metric, value.IsDefined());
    if (!problem) return;
    switch (problem->place) {
      case FieldProblem::Place::value:
        fail(value, problem->what);
      case FieldProblem::Place::labels:
        fail(node["labels"], problem->what);
      case FieldProblem::Place::label:
        fail(node["labels"][metric.labels[problem->label].name], problem->what);
      case FieldProblem::Place::query:
        break;
    }
    fail(node["query"], problem->what);
  }

  static OnDuplicate onDuplicateOf(const YAML::Node& node) {
    std::string choice = yamlText(node, "on_duplicate");
    if (choice == "fail") return OnDuplicate::fail;
    if (choice == "sum") return OnDuplicate::sum;
    fail(node, "unknown on_duplicate " + inQuotes(choice) + " (fail or sum)");
  }

  static MetricKind kindOf(const YAML::Node& node) {
    std::string kind = yamlText(node, "type");
    if (kind == "gauge") return MetricKind::gauge;
    if (kind == "counter") return MetricKind::counter;
    if (kind == "untyped") return MetricKind::untyped;
    fail(node, "unknown type " + inQuotes(kind) + " (gauge, counter or untyped)");
  }

  static std::vector<LabelConfig> readLabels(const YAML::Node& node) {
    if (node.IsNull()) return {};
    if (!node.IsMap()) fail(node, "\"labels\" must map label names to fields");
    std::vector<LabelConfig> labels;
    std::set<std::string, std::less<>> seen;
    for (const auto& entry : node) {
      std::string name = yamlKey(entry.first);
      if (!metrics::isValidLabelName(name))
        fail(entry.first,
             inQuotes(name) + " is not a valid label name ([a-zA-Z_][a-zA-Z0-9_]*, not beginning \"__\")");
      if (!seen.insert(name).second) fail(entry.first, "label " + inQuotes(name) + " is named twice");
      labels.push_back(LabelConfig{name, yamlNonEmptyText(entry.second, "field of label " + name), {}});
    }
    return labels;
  }

  static void readRenames(const YAML::Node& node, std::vector<LabelConfig>& labels) {
    if (node.IsNull()) return;
    if (!node.IsMap()) fail(node, "\"rename\" must map label names to their renamed values");
    for (const auto& entry : node) {
      std::string name = yamlKey(entry.first);
      auto label =
          std::find_if(labels.begin(), labels.end(), [&](const LabelConfig& l) { return l.name == name; });
      if (label == labels.end())
        fail(entry.first, "rename names label " + inQuotes(name) + ", which is not in \"labels\"");
      if (!entry.second.IsMap())
        fail(entry.second, "the renames of label " + inQuotes(name) + " must map values to values");
      for (const auto& pair : entry.second) {
        std::string renamed = yamlText(pair.second, "renamed value");
        // It becomes a label value, which must be UTF-8.
        if (!isValidUtf8(renamed)) fail(pair.second, "the renamed value is not valid UTF-8");
        label->rename.insert_or_assign(yamlKey(pair.first), std::move(renamed));
      }
    }
  }

  const std::string_view fileName_;
  std::chrono::milliseconds defaultInterval_{0};  // the file's "interval", read before its metrics
};

// A relative path in the file names a file beside it, wherever sfprom was started.
void placeBeside(std::string& path, const std::filesystem::path& folder) {
  if (!path.empty() && std::filesystem::path(path).is_relative()) path = (folder / path).string();
}

}  // namespace

Result<QueryConfig> parseConfig(std::string_view text, std::string_view name) {
  return readYamlDocument<QueryConfig>(text, name,
                                       [name](const YAML::Node& root) { return Reader(name).read(root); });
}

Result<QueryConfig> loadConfigFile(const std::filesystem::path& path) {
  Result<std::string> text = readYamlFile(path);
  if (!text) return std::unexpected(text.error());
  Result<QueryConfig> config = parseConfig(*text, path.string());
  if (!config) return config;
  for (OrgConfig& org : config->orgs) {
    placeBeside(org.jwtKeyFile, path.parent_path());
    for (std::optional<SecretSource>* secret : {&org.clientSecret, &org.password, &org.securityToken})
      if (*secret && (*secret)->kind == SecretSource::Kind::file)
        placeBeside((*secret)->from, path.parent_path());
  }
  return config;
}

}  // namespace sfprom::config

// The configuration file of queries and metrics (YAML):
//
//   metrics:
//     - name: salesforce_open_cases          # required; a valid metric name, unique in the file
//       help: Open cases by status           # optional, default ""
//       type: gauge                          # gauge (default) | counter | untyped
//       query: SELECT Status, COUNT(Id) FROM Case GROUP BY Status   # required
//       value: expr0                         # optional, default expr0; totalSize: the answer's count
//       labels: {status: Status}             # optional; label name -> dotted field path
//       rename: {status: {New: Nouveau}}     # optional; per label: exact text -> shown text
//       paginate: false                      # optional; follow nextRecordsUrl
//       interval: 5m                         # optional; samples serve later scrapes this long
//       on_duplicate: fail                   # optional; fail | sum: records that print alike
//
// The fields a metric reads are held to what its query's SELECT list yields (metric_fields.h). An
// "orgs" list names the orgs probed by name (org_reader.h); their relative file paths (secrets, JWT
// keys) are taken from the file's folder.
// Every problem is reported as one line: "<path>:<line>:<column>: <what is wrong>" (line and column
// counted from 1), or "<path>: <what is wrong>" where no position applies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/metric_config.h"

namespace sfprom::config {

// Reads and checks the file at path (invalid argument when it cannot be used).
[[nodiscard]] Result<QueryConfig> loadConfigFile(const std::filesystem::path& path);

// Checks text as the content of a file named name (the name only appears in errors).
[[nodiscard]] Result<QueryConfig> parseConfig(std::string_view text, std::string_view name);

}  // namespace sfprom::config

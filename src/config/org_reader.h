// The "orgs" list of a configuration file (org_config.h):
//
//   orgs:
//     - name: prod                                # [a-z0-9_-]{1,64}, unique
//       url: https://acme.my.salesforce.com       # required
//       auth: client_credentials                  # soap (default) | client_credentials | jwt_bearer
//       client_id: 3MVG9...                       # client_credentials, jwt_bearer; optional for soap
//       client_secret_file: /etc/sfprom/secret    # client_credentials: or client_secret_env
//       user: monitor@acme.com                    # soap, jwt_bearer
//       password_file: ..., security_token_file: ...   # soap: or ..._env
//       jwt_key_file: /etc/sfprom/prod.key        # jwt_bearer
//       jwt_audience: https://test.salesforce.com # jwt_bearer, default https://login.salesforce.com
//       metrics: [open_cases]                     # optional: names from "metrics"; default all
//       limits: true                              # optional: false, true or a mapping as the file's
//
// A secret is named by the file that holds it (<secret>_file) or the environment variable
// (<secret>_env), never written in the file; what the org's login method does not use is refused
// rather than ignored.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string_view>
#include <vector>

#include "config/metric_config.h"

namespace sfprom::config {

// Reads node, the value of "orgs", against config's metrics and limits, already read; throws
// YamlProblem (yaml_document.h) at what it refuses. fileName places secrets for later errors.
[[nodiscard]] std::vector<OrgConfig> readOrgs(const YAML::Node& node, const QueryConfig& config,
                                              std::string_view fileName);

}  // namespace sfprom::config

// The web configuration file (SFPROM_WEB_CONFIG), in the format Prometheus exporters share:
//
//   tls_server_config:
//     cert_file: server.crt         # required with tls_server_config
//     key_file: server.key          # required with tls_server_config
//     client_auth_type: RequireAndVerifyClientCert   # default NoClientCert
//     client_ca_file: clients.crt   # required when client certificates are verified
//     min_version: TLS12            # TLS10 | TLS11 | TLS12 (default) | TLS13
//   basic_auth_users:
//     prometheus: $2y$10$...        # user: bcrypt hash of the password
//
// Paths are taken relative to the file's own folder. Keys of the format that sfprom does not
// implement are refused, not ignored: a security setting must not be dropped silently. Problems
// read "<path>:<line>:<column>: <what is wrong>", or "<path>: <what is wrong>".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/tls_context.h"

namespace sfprom::config {

struct WebConfig {
  std::optional<http::TlsSettings> tls;               // absent: plain HTTP
  std::map<std::string, std::string> basicAuthUsers;  // empty: no authentication
};

[[nodiscard]] Result<WebConfig> loadWebConfig(const std::filesystem::path& path);

// text as the content of a file named name, in folder (for relative paths).
[[nodiscard]] Result<WebConfig> parseWebConfig(std::string_view text, std::string_view name,
                                               const std::filesystem::path& folder);

}  // namespace sfprom::config

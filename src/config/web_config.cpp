#include "config/web_config.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <utility>

#include "config/yaml_document.h"

namespace sfprom::config {

namespace {

[[noreturn]] void refuse(const YAML::Node& node, std::string what) { refuseNode(node, std::move(what)); }

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string text(const YAML::Node& node, std::string_view name) {
  if (!node.IsScalar()) refuse(node, inQuotes(name) + " must be text");
  return node.Scalar();
}

constexpr std::array<std::pair<std::string_view, http::ClientAuth>, 5> kClientAuth{{
    {"NoClientCert", http::ClientAuth::noClientCert},
    {"RequestClientCert", http::ClientAuth::requestClientCert},
    {"RequireAnyClientCert", http::ClientAuth::requireAnyClientCert},
    {"VerifyClientCertIfGiven", http::ClientAuth::verifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", http::ClientAuth::requireAndVerifyClientCert},
}};

constexpr std::array<std::pair<std::string_view, int>, 4> kVersions{{{"TLS10", TLS1_VERSION},
                                                                     {"TLS11", TLS1_1_VERSION},
                                                                     {"TLS12", TLS1_2_VERSION},
                                                                     {"TLS13", TLS1_3_VERSION}}};

class Reader {
 public:
  explicit Reader(std::filesystem::path folder) : folder_(std::move(folder)) {}

  WebConfig read(const YAML::Node& root) {
    WebConfig config;
    if (root.IsNull()) return config;  // an empty file: plain HTTP, as without one
    if (!root.IsMap()) refuse(root, "the file must hold a mapping of tls_server_config and basic_auth_users");
    for (const auto& entry : root) {
      const std::string key = text(entry.first, "key");
      if (key == "tls_server_config")
        config.tls = readTls(entry.second);
      else if (key == "basic_auth_users")
        config.basicAuthUsers = readUsers(entry.second);
      else
        refuse(entry.first,
               "unsupported key " + inQuotes(key) + " (sfprom reads tls_server_config and basic_auth_users)");
    }
    return config;
  }

 private:
  std::filesystem::path path(const YAML::Node& node, std::string_view name) {
    std::string value = text(node, name);
    if (value.empty()) refuse(node, inQuotes(name) + " is empty");
    return folder_ / value;  // an absolute value replaces the folder
  }

  http::TlsSettings readTls(const YAML::Node& node) {
    if (!node.IsMap()) refuse(node, "\"tls_server_config\" must be a mapping");
    http::TlsSettings tls;
    bool cert = false, key = false, cas = false;
    for (const auto& entry : node) {
      const std::string name = text(entry.first, "key");
      if (name == "cert_file") {
        tls.certFile = path(entry.second, name);
        cert = true;
      } else if (name == "key_file") {
        tls.keyFile = path(entry.second, name);
        key = true;
      } else if (name == "client_ca_file") {
        tls.clientCaFile = path(entry.second, name);
        cas = true;
      } else if (name == "client_auth_type") {
        tls.clientAuth = choose(entry.second, name, kClientAuth);
      } else if (name == "min_version") {
        tls.minVersion = choose(entry.second, name, kVersions);
      } else {
        refuse(entry.first, "unsupported key " + inQuotes(name) + " in tls_server_config");
      }
    }
    if (!cert) refuse(node, "tls_server_config: \"cert_file\" is missing");
    if (!key) refuse(node, "tls_server_config: \"key_file\" is missing");
    const bool verifies = tls.clientAuth == http::ClientAuth::verifyClientCertIfGiven ||
                          tls.clientAuth == http::ClientAuth::requireAndVerifyClientCert;
    if (verifies && !cas)
      refuse(node, "tls_server_config: \"client_ca_file\" is needed to verify client certificates");
    return tls;
  }

  template <class Value, std::size_t N>
  static Value choose(const YAML::Node& node, std::string_view name,
                      const std::array<std::pair<std::string_view, Value>, N>& choices) {
    const std::string value = text(node, name);
    std::string allowed;
    for (const auto& [word, result] : choices) {
      if (value == word) return result;
      allowed += (allowed.empty() ? "" : ", ") + std::string(word);
    }
    refuse(node, inQuotes(name) + ": " + inQuotes(value) + " is not one of " + allowed);
  }

  static std::map<std::string, std::string> readUsers(const YAML::Node& node) {
    if (node.IsNull()) return {};
    if (!node.IsMap()) refuse(node, "\"basic_auth_users\" must be a mapping of user names to bcrypt hashes");
    std::map<std::string, std::string> users;
    for (const auto& entry : node) {
      std::string user = text(entry.first, "user name");
      if (users.contains(user)) refuse(entry.first, "user " + inQuotes(user) + " is listed twice");
      users.emplace(std::move(user), text(entry.second, "password hash"));
    }
    return users;
  }

  std::filesystem::path folder_;
};

}  // namespace

Result<WebConfig> parseWebConfig(std::string_view text, std::string_view name,
                                 const std::filesystem::path& folder) {
  return readYamlDocument<WebConfig>(text, name,
                                     [&](const YAML::Node& root) { return Reader(folder).read(root); });
}

Result<WebConfig> loadWebConfig(const std::filesystem::path& path) {
  Result<std::string> text = readYamlFile(path);
  if (!text) return std::unexpected(text.error());
  return parseWebConfig(*text, path.string(), path.parent_path());
}

}  // namespace sfprom::config

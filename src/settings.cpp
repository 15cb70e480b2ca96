#include "settings.h"

#include <cstdlib>
#include <string_view>

#include "envfile/env_file.h"
#include "log.h"

namespace sfprom {

namespace {

Settings& mutableSettings() {
  static Settings instance;
  return instance;
}

// An unset variable reads as empty.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void optional(std::string& field, const char* name) {
  std::string value = env(name);
  if (!value.empty()) field = std::move(value);
}

void required(std::string& field, const char* name) {
  std::string placeholder = field;
  field = env(name);
  if (field.empty() || field == placeholder) {
    logLine(field, std::string(": Bad ") + name);
    logFatal(
        "Les paramètres d'environnements ne sont pas définis. Vérifiez que votre fichier '.env' soit "
        "bien présent et correspond aux valeurs attendu du 'env.example'");
  }
}

}  // namespace

const Settings& loadSettings() {
  if (!loadEnvFile()) logLine("No .env file to load");

  Settings& s = mutableSettings();
  optional(s.port, "PORT");
  optional(s.metricsPath, "METRICS_PATH");
  optional(s.sfURL, "SALESFORCE_URL");
  optional(s.sfAPIVersion, "SALESFORCE_API_VERSION");
  required(s.sfClientID, "SALESFORCE_CLIENT_ID");
  required(s.sfClientToken, "SALESFORCE_CLIENT_TOKEN");
  required(s.sfUser, "SALESFORCE_USER");
  required(s.sfPassword, "SALESFORCE_PWD");
  required(s.sfSecurityToken, "SALESFORCE_SECURITY_TOKEN");
  // A path given with its own leading slash keeps it: a second one would make it unreachable.
  if (!s.metricsPath.starts_with('/')) s.metricsPath = "/" + s.metricsPath;
  return s;
}

const Settings& settings() { return mutableSettings(); }

}  // namespace sfprom

// The nine configuration values, filled once at start from the environment and read-only after.
#pragma once

#include <string>

namespace sfprom {

struct Settings {
  std::string port = "3000";
  std::string metricsPath = "metrics";
  std::string sfURL = "https://login.salesforce.com";
  std::string sfAPIVersion = "51.0";
  std::string sfClientID = "default-client-id";
  std::string sfClientToken = "unset-app-credential";
  std::string sfUser = "default-username";
  std::string sfPassword = "placeholder-pswd";
  std::string sfSecurityToken = "placeholder-hidden-key";
};

// Loads .env (logging "No .env file to load" when that fails), reads the environment into the
// settings and validates the five credentials: a missing or placeholder one is logged and ends the
// process with exit status 1. Runs once, before anything else of the program.
const Settings& loadSettings();

// The settings filled by loadSettings.
const Settings& settings();

}  // namespace sfprom

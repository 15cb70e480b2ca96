// The settings of the process, read once at start from the environment (seeded from .env) and
// handed to the parts that need them.
#pragma once

#include <string>

#include "salesforce/login_settings.h"

namespace sfprom::app {

struct Settings {
  std::string port = "3000";
  std::string metricsPath = "/metrics";  // always begins with "/"
  salesforce::LoginSettings login;
  std::string clientToken;  // validated at start; no call sends it
  std::string configPath;   // the file of queries and metrics; empty: the built-in configuration
};

// Loads .env (logging "No .env file to load" when that fails), reads the environment into the
// settings and validates the five credentials: a missing or placeholder one is logged and ends the
// process with exit status 1. Runs once, before anything else of the program reads the environment.
[[nodiscard]] Settings loadSettings();

}  // namespace sfprom::app

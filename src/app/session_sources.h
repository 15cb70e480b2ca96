// The session source of the login method the settings name.
#pragma once

#include <memory>

#include "app/settings.h"
#include "salesforce/session_source.h"

namespace sfprom::app {

// soap: a login at every scrape, and with a configuration file a fresh one for a query refused 401.
// client_credentials and jwt_bearer: a reused OAuth token; for jwt_bearer the key file is read here, and a
// key that cannot be used is logged and ends the process with exit status 1.
std::shared_ptr<salesforce::SessionSource> newSessionSource(const Settings& settings);

}  // namespace sfprom::app

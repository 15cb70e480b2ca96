// The health endpoint: says the process is up and serving, and nothing about Salesforce, so that a
// liveness check or a demo's start-up check costs the org no login.
#pragma once

#include "http/handler.h"

namespace sfprom::http {

// GET and HEAD: 200, Content-Type text/plain, body "Healthy". Any other method: 405 with
// "Allow: GET, HEAD".
[[nodiscard]] Handler newHealthHandler();

}  // namespace sfprom::http

// The reload endpoint: asks the process to read its configuration files again, the way operators of
// Prometheus exporters do (POST /-/reload), as a SIGHUP does without a shell on the host.
#pragma once

#include <functional>

#include "base/error.h"
#include "http/handler.h"

namespace sfprom::http {

// Reads the configuration again and puts it in force; the error says why the one in force stays.
using Reload = std::function<Status()>;

// POST: runs reload, then 200 with "configuration reloaded", or 500 with the error's text; both
// text/plain. Any other method: 405 with "Allow: POST", nothing reloaded. reload may take a while
// (it reads files) and runs on the request's thread.
[[nodiscard]] Handler newReloadHandler(Reload reload);

}  // namespace sfprom::http

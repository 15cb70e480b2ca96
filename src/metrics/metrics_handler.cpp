// Temporary stand-in until the exposition lands.
#include "metrics/metrics_handler.h"

namespace sfprom::metrics {

http::Handler newMetricsHandler(Registry&) {
  return [](http::ResponseWriter& w, const http::Request&) {
    w.setHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    w.write("");
  };
}

}  // namespace sfprom::metrics

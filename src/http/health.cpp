#include "http/health.h"

namespace sfprom::http {

Handler newHealthHandler() {
  return [](ResponseWriter& w, const Request& r) {
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    if (r.method != "GET" && r.method != "HEAD") {
      w.setHeader("Allow", "GET, HEAD");
      w.writeHeader(405);
      w.write("405 method not allowed\n");
      return;
    }
    w.writeHeader(200);
    w.write("Healthy");
  };
}

}  // namespace sfprom::http

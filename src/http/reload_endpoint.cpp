#include "http/reload_endpoint.h"

#include <utility>

namespace sfprom::http {

Handler newReloadHandler(Reload reload) {
  return [reload = std::move(reload)](ResponseWriter& w, const Request& r) {
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    if (r.method != "POST") {
      w.setHeader("Allow", "POST");
      w.writeHeader(405);
      w.write("405 method not allowed\n");
      return;
    }
    if (Status reloaded = reload(); !reloaded) {
      w.writeHeader(500);
      w.write(reloaded.error().message + "\n");
      return;
    }
    w.writeHeader(200);
    w.write("configuration reloaded\n");
  };
}

}  // namespace sfprom::http

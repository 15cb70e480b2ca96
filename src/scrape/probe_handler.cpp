#include "scrape/probe_handler.h"

#include <utility>
#include <vector>

#include "base/quote.h"
#include "http/query_values.h"
#include "http/router.h"
#include "scrape/idle_release.h"
#include "scrape/metrics_handler.h"

namespace sfprom::scrape {

namespace {

constexpr int kBadRequest = 400;
// As the metrics handler's: spans back-to-back probes of several targets.
constexpr std::chrono::milliseconds kQuietBeforeRelease{1000};

void badRequest(http::ResponseWriter& w, const std::string& line) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(kBadRequest);
  (void)w.write(line + "\n");
}

}  // namespace

http::Handler newProbeHandler(std::string parameter, const ProbeTargetSet& targets,
                              std::chrono::milliseconds defaultTimeout, std::function<void()> release) {
  std::shared_ptr<IdleRelease> idle;
  if (release) idle = std::make_shared<IdleRelease>(kQuietBeforeRelease, std::move(release));
  return [parameter = std::move(parameter), &targets, defaultTimeout, idle](http::ResponseWriter& w,
                                                                            const http::Request& r) {
    std::shared_ptr<const ProbeTargets> current = targets.current();
    if (!current || current->empty()) {
      http::notFound(w);
      return;
    }
    std::vector<std::string> names = http::queryValues(r.rawQuery, parameter);
    if (names.empty()) return badRequest(w, "missing " + parameter);
    if (names.size() > 1) return badRequest(w, "repeated " + parameter);
    auto target = current->find(names.front());
    if (target == current->end())
      return badRequest(w, "unknown " + parameter + " " + quotedText(names.front()));
    if (idle) idle->begin();
    (void)serveRegistry(*target->second, defaultTimeout, w, r);
    if (idle) idle->end();
  };
}

}  // namespace sfprom::scrape

#include "scrape/metrics_handler.h"

#include <memory>
#include <string>

#include "exposition/exposition.h"
#include "exposition/gzip_writer.h"
#include "exposition/negotiation.h"
#include "scrape/idle_release.h"
#include "scrape/scrape_deadline.h"
#include "scrape/scrape_metrics.h"

namespace sfprom::scrape {

using exposition::ByteSink;
using exposition::Format;

namespace {

constexpr int kOk = 200;
constexpr int kInternalServerError = 500;
// Long enough to span back-to-back scrapes, far shorter than any sensible scrape interval.
constexpr std::chrono::milliseconds kQuietBeforeRelease{1000};

class ResponseSink final : public ByteSink {
 public:
  explicit ResponseSink(http::ResponseWriter& w) : w_(w) {}
  bool write(std::string_view bytes) override { return w_.write(bytes); }

 private:
  http::ResponseWriter& w_;
};

class InFlight {
 public:
  explicit InFlight(InFlightGauge& gauge) : gauge_(gauge) { gauge_.increment(); }
  ~InFlight() { gauge_.decrement(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  InFlightGauge& gauge_;
};

}  // namespace

int serveRegistry(const metrics::Registry& registry, std::chrono::milliseconds defaultTimeout,
                  http::ResponseWriter& w, const http::Request& r) {
  metrics::Gathered gathered = registry.gather(scrapeDeadline(r, defaultTimeout));
  if (gathered.error) {
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.writeHeader(kInternalServerError);
    (void)w.write("An error has occurred while serving metrics:\n\n" + gathered.error->message + "\n");
    return kInternalServerError;
  }

  Format format = exposition::negotiateFormat(r.header("Accept"));
  w.setHeader("Content-Type", exposition::contentType(format));
  ResponseSink body(w);
  if (exposition::acceptsGzip(r.header("Accept-Encoding"))) {
    w.setHeader("Content-Encoding", "gzip");
    exposition::GzipWriter gzip(body);
    if (exposition::encode(format, gathered.families, gzip)) (void)gzip.finish();
  } else {
    (void)encode(format, gathered.families, body);  // a refused write means the scraper has gone
  }
  return kOk;
}

Result<http::Handler> newMetricsHandler(metrics::Registry& registry, std::chrono::milliseconds defaultTimeout,
                                        std::function<void()> release) {
  auto scrapes = std::make_shared<ScrapeCounter>();
  auto inFlight = std::make_shared<InFlightGauge>();
  if (Status added = metrics::addAll(registry, {scrapes, inFlight}); !added)
    return std::unexpected(added.error());
  auto idle = std::make_shared<IdleRelease>(kQuietBeforeRelease, std::move(release));
  return
      [&registry, defaultTimeout, scrapes, inFlight, idle](http::ResponseWriter& w, const http::Request& r) {
        idle->begin();
        int status;
        {
          InFlight counted(*inFlight);
          status = serveRegistry(registry, defaultTimeout, w, r);
        }
        scrapes->count(status);
        idle->end();
      };
}

}  // namespace sfprom::scrape

/*
 * Answers a scrape by gathering the registry and encoding the families straight into the response,
 * through gzip when the scraper accepts it. Each request runs between the idle release's begin and
 * end; within that, the in-flight gauge covers both gathering and writing, and the scrape counter
 * takes the status once the gauge is down again. Copies of the handler share these three objects.
 */
#include "metrics/metrics_handler.h"

#include <memory>
#include <string>

#include "metrics/exposition.h"
#include "metrics/gzip_writer.h"
#include "metrics/handler_metrics.h"
#include "metrics/idle_release.h"
#include "metrics/negotiation.h"

namespace sfprom::metrics {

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

// Gathers and writes the answer; gives the status sent.
int serve(const Registry& registry, http::ResponseWriter& w, const http::Request& r) {
  Registry::Gathered gathered = registry.Gather();
  // An error wins over the families gathered beside it: the scraper gets the error's text with
  // 500, not a partial exposition.
  if (gathered.error) {
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.writeHeader(kInternalServerError);
    (void)w.write("An error has occurred while serving metrics:\n\n" + gathered.error->message + "\n");
    return kInternalServerError;
  }

  Format format = negotiateFormat(r.header("Accept"));
  w.setHeader("Content-Type", contentType(format));
  ResponseSink body(w);
  if (acceptsGzip(r.header("Accept-Encoding"))) {
    w.setHeader("Content-Encoding", "gzip");
    GzipWriter gzip(body);
    // A refused write makes encode give false and skips finish; the status returned is 200 all the
    // same.
    if (encode(format, gathered.families, gzip)) (void)gzip.finish();
  } else {
    (void)encode(format, gathered.families, body);  // a refused write means the scraper has gone
  }
  return kOk;
}

}  // namespace

http::Handler newMetricsHandler(Registry& registry) {
  auto scrapes = std::make_shared<ScrapeCounter>();
  auto inFlight = std::make_shared<InFlightGauge>();
  mustRegister(registry, {scrapes, inFlight});
  auto release = std::make_shared<IdleRelease>(kQuietBeforeRelease);
  // The registry is held by reference, so it must outlive the handler.
  return [&registry, scrapes, inFlight, release](http::ResponseWriter& w, const http::Request& r) {
    release->begin();
    int status;
    {
      InFlight counted(*inFlight);
      status = serve(registry, w, r);
    }
    // Counted after the answer is written, so a scrape can show itself in the in-flight gauge but
    // not yet in this counter.
    scrapes->count(status);
    release->end();
  };
}

}  // namespace sfprom::metrics

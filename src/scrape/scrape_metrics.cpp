#include "scrape/scrape_metrics.h"

#include <string>

namespace sfprom::scrape {

using metrics::DescPtr;
using metrics::MetricType;
using metrics::newConstSample;
using metrics::newDesc;
using metrics::Sample;
using metrics::Sink;

ScrapeCounter::ScrapeCounter()
    : desc_(newDesc("metrics_handler_requests_total", "Total number of scrapes by HTTP status code.",
                    {"code"})) {
  for (int code : {200, 500, 503}) shown_[code] = true;
}

void ScrapeCounter::count(int status) {
  if (status < 0 || status >= kCodes) return;
  counts_[status].fetch_add(1);
  shown_[status].store(true);
}

void ScrapeCounter::describe(Sink<DescPtr>& sink) const { sink.yield(desc_); }

void ScrapeCounter::collect(Sink<Sample>& sink, const Deadline&) const {
  for (int code = 0; code < kCodes; ++code) {
    if (!shown_[code].load()) continue;
    auto sample = newConstSample(desc_, MetricType::counter, static_cast<double>(counts_[code].load()),
                                 {std::to_string(code)});
    if (sample) sink.yield(std::move(*sample));
  }
}

InFlightGauge::InFlightGauge()
    : desc_(newDesc("metrics_handler_requests_in_flight", "Current number of scrapes being served.", {})) {}

void InFlightGauge::describe(Sink<DescPtr>& sink) const { sink.yield(desc_); }

void InFlightGauge::collect(Sink<Sample>& sink, const Deadline&) const {
  if (auto sample = newConstSample(desc_, MetricType::gauge, static_cast<double>(value_.load())))
    sink.yield(std::move(*sample));
}

}  // namespace sfprom::scrape

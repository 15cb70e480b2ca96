// How long a scrape may take: what the scraper says it waits, or the configured default.
#pragma once

#include <chrono>

#include "base/deadline.h"
#include "http/handler.h"

namespace sfprom::scrape {

// The header Prometheus sends with its scrape_timeout.
inline constexpr std::string_view kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";

// From the scrape timeout header T (decimal seconds, such as "10" or "9.5"): T - 0.5 s, so that the
// answer leaves before the scraper gives up, or T itself when T is 0.5 s or less. Without the
// header, or with one that is not a positive finite number, defaultTimeout. The deadline also ends
// when the scraper closes its connection (r.clientGone).
[[nodiscard]] Deadline scrapeDeadline(const http::Request& r, std::chrono::milliseconds defaultTimeout);

}  // namespace sfprom::scrape

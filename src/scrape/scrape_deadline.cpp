#include "scrape/scrape_deadline.h"

#include <charconv>
#include <cmath>
#include <string>

namespace sfprom::scrape {

namespace {

constexpr double kMargin = 0.5;

}  // namespace

Deadline scrapeDeadline(const http::Request& r, std::chrono::milliseconds defaultTimeout) {
  std::chrono::duration<double> limit = defaultTimeout;
  std::string_view header = r.header(kScrapeTimeoutHeader);
  double seconds = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), seconds);
  if (!header.empty() && ec == std::errc() && end == header.data() + header.size() &&
      std::isfinite(seconds) && seconds > 0)
    limit = std::chrono::duration<double>(seconds > kMargin ? seconds - kMargin : seconds);
  return Deadline::after(std::chrono::duration_cast<Deadline::Clock::duration>(limit), r.clientGone);
}

}  // namespace sfprom::scrape

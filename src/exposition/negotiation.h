// Which exposition format and which content coding a scrape gets, from its request headers.
#pragma once

#include <string_view>

namespace sfprom::exposition {

enum class Format { text, protoDelimited, protoText, protoCompactText };

// The format the Accept header asks for (an absent header reads as ""). The media ranges are taken
// by descending q weight, ranges of equal weight in header order; the first one that names the
// Prometheus protocol-buffer type with proto=io.prometheus.client.MetricFamily and encoding
// "delimited", "text" or "compact-text", or "text/plain" with version absent, empty or "0.0.4",
// decides. Everything is compared exactly and case-sensitively; without a match the format is text.
// A q that does not read as a number weighs 0.
[[nodiscard]] Format negotiateFormat(std::string_view accept);

// The Content-Type of a format, e.g. "text/plain; version=0.0.4; charset=utf-8".
[[nodiscard]] std::string_view contentType(Format format);

// Whether the Accept-Encoding header has a part that, trimmed of white space, is exactly "gzip" or
// begins with "gzip;". Weights are not read, so "gzip;q=0" accepts gzip too.
[[nodiscard]] bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace sfprom::exposition

// The protocol-buffer expositions: each family as an io.prometheus.client.MetricFamily message.
#pragma once

#include <string>

#include "metrics/family.h"

namespace sfprom::exposition {

// The message's length in bytes as an unsigned varint, then its wire encoding.
void appendDelimited(std::string& out, const metrics::Family& family);
// The message in the multi-line protocol-buffer text form, then a line feed.
void appendProtoText(std::string& out, const metrics::Family& family);
// The message in the one-line protocol-buffer text form, then a line feed.
void appendCompactText(std::string& out, const metrics::Family& family);

}  // namespace sfprom::exposition

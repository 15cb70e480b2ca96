// The Prometheus text exposition format, version 0.0.4. Locale-independent.
#pragma once

#include <string>

#include "metrics/family.h"

namespace sfprom::exposition {

// "# HELP name help" (backslash and line feed escaped) and "# TYPE name type", each ending in "\n".
void appendTextHeader(std::string& out, const metrics::Family& family);

// The line of one sample: "name{labels} value\n", no timestamp. Label values have backslash, line
// feed and double quote escaped; numbers follow appendNumber.
void appendTextSample(std::string& out, const metrics::Family& family, const metrics::Sample& sample);

// The header and every sample of family.
void appendText(std::string& out, const metrics::Family& family);

}  // namespace sfprom::exposition

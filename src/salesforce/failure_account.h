// How a failed call of a configured metric is told: the text of its one log line, and the reason
// under which it is counted (sfprom_query_failures_total).
#pragma once

#include <string>
#include <string_view>

#include "sfclient/call_failure.h"

namespace sfprom::salesforce {

// The longest stretch of an org's message put in a line; a longer one is cut, with "…".
inline constexpr std::size_t kMaxMessageBytes = 300;

// A refusal: "status 400: INVALID_FIELD: No such column ..." (what the org said, its white space
// run together, cut at kMaxMessageBytes), or "status 503: general failure" when it said nothing
// readable. Any other failure: its error's text ("deadline exceeded", the transport's error, the
// decoder's).
[[nodiscard]] std::string failureText(const sfclient::CallFailure& failure);

// The org's errorCode when it is one ([A-Z_]{1,64}); otherwise deadline_exceeded, cancelled,
// http_<status>, malformed_answer (an answer that could not be used) or transport.
[[nodiscard]] std::string failureReason(const sfclient::CallFailure& failure);
// The same without the org's errorCode.
[[nodiscard]] std::string fallbackReason(const sfclient::CallFailure& failure);

// Reasons that do not come from a call.
inline constexpr std::string_view kDuplicateLabels = "duplicate_labels";
inline constexpr std::string_view kApiCeiling = "api_ceiling";
inline constexpr std::string_view kMalformedAnswer = "malformed_answer";

// text with its runs of white space (line breaks included) made one space, cut at maxBytes on a
// character's boundary with "…" added.
[[nodiscard]] std::string oneLine(std::string_view text, std::size_t maxBytes);

}  // namespace sfprom::salesforce

// What the org says of a request it refused. The REST API answers a failure status with a JSON list
// of errors, each with its errorCode and message (and for some, the fields concerned):
//   [{"message": "No such column 'LeadSrc' on entity 'Opportunity'...", "errorCode": "INVALID_FIELD"}]
// (REST API Developer Guide, "Status Codes and Error Responses"); a failed Composite subrequest's
// body is the same list. A few resources answer with one such object rather than a list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sfprom::sfclient {

struct ServiceError {
  std::string code;     // the errorCode, as the org wrote it
  std::string message;  // may hold line breaks (a MALFORMED_QUERY's caret layout)
};

// Whether a refusal's body is read for the org's account of it, or left unread and its connection
// dropped.
enum class Refusals { leftUnread, read };

// The most of a refusal's body read for its account (the rest is left unread).
inline constexpr std::size_t kMaxRefusalBodyBytes = 64 * 1024;

// The first error of a refusal's body; nullopt when the body is no such list or object (an HTML
// page from a proxy, a body cut short, an empty list) or its first entry has no errorCode.
[[nodiscard]] std::optional<ServiceError> parseServiceError(std::string_view body);

// Whether code can stand as a label value: [A-Z_]{1,64}, as Salesforce's own codes are.
[[nodiscard]] bool isServiceErrorCode(std::string_view code);

}  // namespace sfprom::sfclient

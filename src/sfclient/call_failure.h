// How a Salesforce call failed, in enough detail for the caller to report it: the client itself
// logs nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "net/url.h"
#include "sfclient/service_error.h"

namespace sfprom::sfclient {

// The step at which a call stopped.
enum class FailedStep {
  notLoggedIn,      // a query on a session without session id: nothing was sent
  buildingRequest,  // the URL did not parse
  sending,          // no status arrived (name resolution, connection, proxy, TLS, protocol)
  status,           // the answer's status does not count as success
  readingBody,      // the status was right but the body broke off
  decoding,         // the body arrived but cannot be used
};

struct CallFailure {
  Error error;  // its code tells a refusal, an unreachable org and an unusable answer apart
  FailedStep step = FailedStep::sending;
  long status = 0;  // the answer's status when step is status
  std::string url;  // the URL called, as redactedUrl shows it: it never holds a credential
  // Set when the answer's body broke off but was used as far as it went (the login decodes a body
  // cut short, which may still hold a whole envelope).
  std::optional<Error> readError;
  // What the org said of its refusal, when asked to read it and it said it in its own form: a REST
  // error's errorCode and message, a SOAP fault's code and text, an OAuth answer's error and
  // description.
  std::optional<ServiceError> serviceError{};
};

template <class T>
using CallResult = std::expected<T, CallFailure>;

inline std::unexpected<CallFailure> failedAt(FailedStep step, Error error, std::string url = {},
                                             long status = 0, std::optional<Error> readError = std::nullopt) {
  return std::unexpected(
      CallFailure{std::move(error), step, status, net::redactedUrl(url), std::move(readError), std::nullopt});
}

}  // namespace sfprom::sfclient

// Errors as values: every I/O and parse boundary returns Result<T>, tested at once by the caller.
//
// An error carries a code, which tells callers what kind of failure it was (a refusal, a deadline,
// an unreachable peer, unusable input) without reading its text, and a message for people.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace sfprom {

enum class ErrorCode {
  invalidArgument,    // the input given (a setting, a file, a request, text to parse) is unusable
  unauthenticated,    // the peer refused our credentials
  unavailable,        // the peer could not be reached, or answered with a failure status
  deadlineExceeded,   // time ran out before the work was done
  cancelled,          // the one the work was for went away before it was done
  malformedAnswer,    // the peer answered, but with something that cannot be used
  resourceExhausted,  // out of descriptors, threads, memory or an allowed size
  internal,           // a fault of this program
};

// "invalid argument", "unauthenticated", ...: for messages and test output.
std::string_view errorCodeName(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::internal;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Success of an operation that yields nothing.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

}  // namespace sfprom

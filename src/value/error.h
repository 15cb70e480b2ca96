// Errors as values: every I/O and parse boundary returns Result<T>, tested at once by the caller.
#pragma once

#include <expected>
#include <string>

namespace sfprom {

struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Success of an operation that yields nothing.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace sfprom

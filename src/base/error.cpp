#include "base/error.h"

namespace sfprom {

std::string_view errorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::invalidArgument:
      return "invalid argument";
    case ErrorCode::unauthenticated:
      return "unauthenticated";
    case ErrorCode::unavailable:
      return "unavailable";
    case ErrorCode::deadlineExceeded:
      return "deadline exceeded";
    case ErrorCode::cancelled:
      return "cancelled";
    case ErrorCode::malformedAnswer:
      return "malformed answer";
    case ErrorCode::resourceExhausted:
      return "resource exhausted";
    case ErrorCode::internal:
      return "internal";
  }
  return "internal";
}

}  // namespace sfprom

#include "salesforce/failure_account.h"

#include "base/error.h"
#include "sfclient/service_error.h"

namespace sfprom::salesforce {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool continuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string oneLine(std::string_view text, std::size_t maxBytes) {
  std::string line;
  bool space = false;
  for (char c : text) {
    if (isSpace(c)) {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  if (line.size() <= maxBytes) return line;
  std::size_t cut = maxBytes;
  while (cut > 0 && continuesCharacter(line[cut])) --cut;
  line.resize(cut);
  return line + "…";
}

std::string failureText(const sfclient::CallFailure& failure) {
  if (failure.step != sfclient::FailedStep::status) return failure.error.message;
  std::string text = "status " + std::to_string(failure.status) + ": ";
  if (!failure.serviceError) return text + failure.error.message;
  text += oneLine(failure.serviceError->code, 64);
  const std::string message = oneLine(failure.serviceError->message, kMaxMessageBytes);
  return message.empty() ? text : text + ": " + message;
}

std::string failureReason(const sfclient::CallFailure& failure) {
  if (failure.serviceError && sfclient::isServiceErrorCode(failure.serviceError->code))
    return failure.serviceError->code;
  return fallbackReason(failure);
}

std::string fallbackReason(const sfclient::CallFailure& failure) {
  using sfclient::FailedStep;
  switch (failure.error.code) {
    case ErrorCode::deadlineExceeded:
      return "deadline_exceeded";
    case ErrorCode::cancelled:
      return "cancelled";
    case ErrorCode::resourceExhausted:
    case ErrorCode::malformedAnswer:
      return std::string(kMalformedAnswer);
    default:
      break;
  }
  switch (failure.step) {
    case FailedStep::status:
      return "http_" + std::to_string(failure.status);
    case FailedStep::decoding:
      return std::string(kMalformedAnswer);
    case FailedStep::notLoggedIn:
    case FailedStep::buildingRequest:
    case FailedStep::sending:
    case FailedStep::readingBody:
      break;
  }
  return "transport";
}

}  // namespace sfprom::salesforce

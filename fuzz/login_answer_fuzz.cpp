// The SOAP login answer over arbitrary bytes, then the instance URL its serverUrl names; the same
// bytes as a refused login's fault, then that fault as the log records it.
//
// Checked beyond crashes: an instance URL that passes the check after an https login is https and
// carries no user information, white space or control byte; a fault written as a logfmt or JSON
// record is one line of well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_record.h"
#include "base/utf8.h"
#include "sfclient/instance_url.h"
#include "sfclient/login_response.h"

namespace {

void checkFaultRecords(std::string_view body) {
  std::optional<sfprom::sfclient::ServiceError> fault = sfprom::sfclient::parseLoginFault(body);
  if (!fault) return;
  const sfprom::LogFields fields{{"error_code", fault->code}, {"error_message", fault->message}};
  for (sfprom::LogFormat format : {sfprom::LogFormat::logfmt, sfprom::LogFormat::json}) {
    std::string line = sfprom::encodeLogRecord(
        format, sfprom::LogRecord{{}, sfprom::LogLevel::error, fault->message, fields});
    if (line.find('\n') != line.size() - 1 || !sfprom::isValidUtf8(line)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom::sfclient;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  checkFaultRecords(body);
  sfprom::Result<LoginResult> answer = parseLoginResponse(body);
  if (!answer) return 0;
  (void)instanceUrlOf(answer->serverUrl);
  sfprom::Result<std::string> instance =
      checkedInstanceUrl(answer->serverUrl, "https://login.salesforce.com", "serverUrl");
  if (!instance) return 0;
  if (!instance->starts_with("https://") || instance->find('@') != std::string::npos) std::abort();
  for (unsigned char c : *instance)
    if (c <= ' ' || c == 0x7f) std::abort();
  return 0;
}

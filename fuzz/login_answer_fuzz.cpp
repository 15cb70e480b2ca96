// The SOAP login answer over arbitrary bytes, then the instance URL its serverUrl names.
//
// Checked beyond crashes: an instance URL that passes the check after an https login is https and
// carries no user information, white space or control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sfclient/instance_url.h"
#include "sfclient/login_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom::sfclient;
  sfprom::Result<LoginResult> answer =
      parseLoginResponse(std::string_view(reinterpret_cast<const char*>(data), size));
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

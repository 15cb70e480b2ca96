// The request body of the partner-API SOAP login call.
#pragma once

#include <string>
#include <string_view>

namespace sfprom::sfclient {

// The SOAP 1.1 envelope of the login call, in UTF-8. Every credential is XML-escaped (escapeMarkup), so none
// can break the envelope; the password field holds the escaped password immediately followed by the escaped
// security token.
std::string loginEnvelope(std::string_view clientId, std::string_view user, std::string_view password,
                          std::string_view securityToken);

}  // namespace sfprom::sfclient

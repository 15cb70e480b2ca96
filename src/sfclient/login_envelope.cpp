#include "sfclient/login_envelope.h"

#include "base/markup_escape.h"

namespace sfprom::sfclient {

std::string loginEnvelope(std::string_view clientId, std::string_view user, std::string_view password,
                          std::string_view securityToken) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<env:Envelope xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:urn=\"urn:partner.soap.sforce.com\">\n"
      "  <env:Header>\n"
      "    <urn:CallOptions>\n"
      "      <urn:client>";
  xml += escapeMarkup(clientId);
  xml +=
      "</urn:client>\n"
      "      <urn:defaultNamespace>sf</urn:defaultNamespace>\n"
      "    </urn:CallOptions>\n"
      "  </env:Header>\n"
      "  <env:Body>\n"
      "    <n1:login xmlns:n1=\"urn:partner.soap.sforce.com\">\n"
      "      <n1:username>";
  xml += escapeMarkup(user);
  xml += "</n1:username>\n      <n1:password>";
  xml += escapeMarkup(password);
  xml += escapeMarkup(securityToken);
  xml +=
      "</n1:password>\n"
      "    </n1:login>\n"
      "  </env:Body>\n"
      "</env:Envelope>\n";
  return xml;
}

}  // namespace sfprom::sfclient

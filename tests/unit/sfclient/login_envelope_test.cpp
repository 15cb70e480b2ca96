#include "sfclient/login_envelope.h"

#include <gtest/gtest.h>

namespace sfprom::sfclient {
namespace {

TEST(LoginEnvelopeTest, GoldenBytes) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<env:Envelope xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:urn=\"urn:partner.soap.sforce.com\">\n"
      "  <env:Header>\n"
      "    <urn:CallOptions>\n"
      "      <urn:client>exporter-tests</urn:client>\n"
      "      <urn:defaultNamespace>sf</urn:defaultNamespace>\n"
      "    </urn:CallOptions>\n"
      "  </env:Header>\n"
      "  <env:Body>\n"
      "    <n1:login xmlns:n1=\"urn:partner.soap.sforce.com\">\n"
      "      <n1:username>monitor@example.com</n1:username>\n"
      "      <n1:password>s3cret&amp;&lt;pwTOKEN123</n1:password>\n"
      "    </n1:login>\n"
      "  </env:Body>\n"
      "</env:Envelope>\n";
  EXPECT_EQ(loginEnvelope("exporter-tests", "monitor@example.com", "s3cret&<pw", "TOKEN123"), expected);
}

TEST(LoginEnvelopeTest, EscapesEveryCredentialInItsElement) {
  const struct {
    std::string clientId, user, password, token;
    std::string expectedFragment;
  } cases[] = {
      {"id", "u", "p", "t", "<n1:password>pt</n1:password>"},
      {"id", "u", "", "", "<n1:password></n1:password>"},
      {"id", "u", "a&b<c>d'e\"f", "T", "<n1:password>a&amp;b&lt;c&gt;d&#39;e&#34;fT</n1:password>"},
      // One pass: the "&" of an entity already in the text is escaped once, never twice over.
      {"id", "u", "&amp;", "", "<n1:password>&amp;amp;</n1:password>"},
      {"id", "u", "pw", "<&>", "<n1:password>pw&lt;&amp;&gt;</n1:password>"},
      {"id", "o'brien&co<x>@example.com", "p", "t",
       "<n1:username>o&#39;brien&amp;co&lt;x&gt;@example.com</n1:username>"},
      {"a\"b&c", "u", "p", "t", "<urn:client>a&#34;b&amp;c</urn:client>"},
      {"id", "u", "été ☃", "ü", "<n1:password>été ☃ü</n1:password>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedFragment);
    std::string envelope = loginEnvelope(c.clientId, c.user, c.password, c.token);
    EXPECT_NE(envelope.find(c.expectedFragment), std::string::npos) << envelope;
  }
}

}  // namespace
}  // namespace sfprom::sfclient

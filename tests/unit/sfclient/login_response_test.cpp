#include "sfclient/login_response.h"

#include <gtest/gtest.h>

#include "sfclient/instance_url.h"

namespace sfprom::sfclient {
namespace {

const char kSalesforceAnswer[] =
    R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns="urn:partner.soap.sforce.com" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><loginResponse><result><metadataServerUrl>https://eu1.my.salesforce.com/services/Soap/m/51.0/00D</metadataServerUrl><passwordExpired>false</passwordExpired><sandbox>false</sandbox><serverUrl>https://eu1.my.salesforce.com/services/Soap/u/51.0/00D</serverUrl><sessionId>00D!AQ.x&amp;y</sessionId><userId>005A</userId><userInfo><userEmail>m@example.com</userEmail><userFullName>Monitoring Robot</userFullName><userId>005B</userId><userName>monitor@example.com</userName></userInfo></result></loginResponse></soapenv:Body></soapenv:Envelope>)";

TEST(LoginResponseTest, ReadsTheElementsByLocalName) {
  Result<LoginResult> result = parseLoginResponse(kSalesforceAnswer);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->serverUrl, "https://eu1.my.salesforce.com/services/Soap/u/51.0/00D");
  EXPECT_EQ(result->sessionId, "00D!AQ.x&y");
  EXPECT_EQ(result->userId, "005A");  // the result's own, not the one inside userInfo
  EXPECT_EQ(result->userEmail, "m@example.com");
  EXPECT_EQ(result->userFullName, "Monitoring Robot");
  EXPECT_EQ(result->userName, "monitor@example.com");
}

TEST(LoginResponseTest, AcceptedDocuments) {
  const struct {
    std::string name, body;
    LoginResult expected;
  } cases[] = {
      {"other prefixes, text kept with its white space",
       "<s:Envelope xmlns:s='x'><s:Body><p:loginResponse xmlns:p='y'><p:result>"
       "<p:sessionId> id </p:sessionId><p:serverUrl><![CDATA[http://h:8443/a]]></p:serverUrl>"
       "<p:userInfo><p:userName>\n</p:userName></p:userInfo></p:result></p:loginResponse></s:Body></"
       "s:Envelope>",
       {"http://h:8443/a", " id ", "", "", "", "\n"}},
      {"no prefixes at all",
       "<Envelope><Body><loginResponse><result><sessionId>S</sessionId>"
       "</result></loginResponse></Body></Envelope>",
       {"", "S", "", "", "", ""}},
      {"an envelope without loginResponse",
       "<soapenv:Envelope xmlns:soapenv='x'><soapenv:Body/></soapenv:Envelope>",
       {}},
      {"a fault is an envelope too",
       "<e:Envelope xmlns:e='x'><e:Body><e:Fault><faultcode>sf:INVALID_LOGIN</faultcode></e:Fault></e:Body>"
       "</e:Envelope>",
       {}},
      {"elements off the path are ignored",
       "<Envelope><sessionId>no</sessionId><Body><result><sessionId>no</sessionId></result></Body></"
       "Envelope>",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LoginResult> result = parseLoginResponse(c.body);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->serverUrl, c.expected.serverUrl);
    EXPECT_EQ(result->sessionId, c.expected.sessionId);
    EXPECT_EQ(result->userName, c.expected.userName);
  }
}

TEST(LoginResponseTest, RejectedDocuments) {
  const struct {
    std::string name, body, errorPart;
  } cases[] = {
      {"empty body", "", "No document element"},
      {"not XML", "not xml", "XML syntax error"},
      {"unclosed elements (a body cut short)", std::string(kSalesforceAnswer).substr(0, 300),
       "XML syntax error"},
      {"an HTML page", "<html><body>Service unavailable</body></html>", "<html>"},
      {"another root", "<soapenv:Body xmlns:soapenv='x'/>", "<Body>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LoginResult> result = parseLoginResponse(c.body);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(c.errorPart), std::string::npos) << result.error().message;
  }
}

TEST(InstanceUrlTest, Table) {
  const std::string unparsable(kUnparsableInstanceUrl);
  const std::pair<std::string, std::string> cases[] = {
      {"https://eu1.my.salesforce.com/services/Soap/u/51.0/00D", "https://eu1.my.salesforce.com"},
      {"http://127.0.0.1:8443/services/Soap/u/51.0/00D", "http://127.0.0.1:8443"},
      {"HTTPS://Host.Example.com?x=1#frag", "https://Host.Example.com"},
      {"https://user:secret@host:1/p", "https://host:1"},
      {"https://[::1]:8443/p", "https://[::1]:8443"},
      {"https://host:/p", "https://host:"},
      {"", "://"},
      {"just/a/path", "://"},
      {"//host:99/p", "://host:99"},
      {"mailto:someone@example.com", "mailto://"},
      {"https://host\t/p", unparsable},
      {std::string("https://host/p\x01", 15), unparsable},
      {"https://host/p\x7f", unparsable},
      {"https://host/%zz", unparsable},
      {"https://host:http/p", unparsable},
      {"https://ho st/p", unparsable},
      {"https://[::1/p", unparsable},
      {"://host", unparsable},
      {"1http://host", unparsable},
  };
  for (const auto& [serverUrl, expected] : cases) {
    SCOPED_TRACE(serverUrl);
    EXPECT_EQ(instanceUrlOf(serverUrl), expected);
  }
}

TEST(LoginResponseTest, FaultOfARefusal) {
  const struct {
    std::string name, body;
    std::optional<ServiceError> expected;
  } cases[] = {
      {"Salesforce's refused login",
       R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:sf="urn:fault.partner.soap.sforce.com" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><soapenv:Fault><faultcode>sf:INVALID_LOGIN</faultcode><faultstring>INVALID_LOGIN: Invalid username, password, security token; or user locked out.</faultstring><detail><sf:LoginFault xsi:type="sf:LoginFault"><sf:exceptionCode>INVALID_LOGIN</sf:exceptionCode><sf:exceptionMessage>Invalid username, password, security token; or user locked out.</sf:exceptionMessage></sf:LoginFault></detail></soapenv:Fault></soapenv:Body></soapenv:Envelope>)",
       ServiceError{"INVALID_LOGIN", "Invalid username, password, security token; or user locked out."}},
      {"no detail: the fault code without its prefix, the fault string",
       "<e:Envelope xmlns:e='x'><e:Body><e:Fault><faultcode>sf:API_DISABLED_FOR_ORG</faultcode>"
       "<faultstring>API is not enabled</faultstring></e:Fault></e:Body></e:Envelope>",
       ServiceError{"API_DISABLED_FOR_ORG", "API is not enabled"}},
      {"a fault code without prefix",
       "<Envelope><Body><Fault><faultcode>Server</faultcode></Fault></Body></Envelope>",
       ServiceError{"Server", ""}},
      {"an empty fault", "<Envelope><Body><Fault/></Body></Envelope>", std::nullopt},
      {"a login answer", "<Envelope><Body><loginResponse/></Body></Envelope>", std::nullopt},
      {"not XML", "<html>Internal Server Error", std::nullopt},
      {"another root", "<Fault><faultcode>X</faultcode></Fault>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ServiceError> fault = parseLoginFault(c.body);
    ASSERT_EQ(fault.has_value(), c.expected.has_value());
    if (!fault) continue;
    EXPECT_EQ(fault->code, c.expected->code);
    EXPECT_EQ(fault->message, c.expected->message);
  }
}

}  // namespace
}  // namespace sfprom::sfclient

// The HTTP client: header names, URL checks, TLS roots, proxies, redirects and pooled connections,
// against the stand-in org (and a recording forward proxy, and a bare socket server) over loopback.
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sfclient/password_login.h"
#include "support/stand_in.h"

namespace sfprom::sfclient {
namespace {

using net::canonicalHeaderName;
using net::HttpRequest;
using net::HttpResponse;
using net::newHttpRequest;
using testing::CleanNetworkEnv;
using testing::Proxy;
using testing::ScopedEnv;
using testing::StandIn;
using testing::StderrCapture;

CallResult<LoginNotes> login(const std::string& url) {
  auto session = newSalesforceSession(url, "id", "51.0");
  return passwordLogin(*session, "monitor@example.com", "s3cret&<pw", "TOKEN123");
}

TEST(HttpClientTest, CanonicalHeaderNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"content-type", "Content-Type"}, {"charset", "Charset"},
      {"SOAPAction", "Soapaction"},     {"AUTHORIZATION", "Authorization"},
      {"x-sfdc-Call", "X-Sfdc-Call"},   {"a--b", "A--B"},
      {"1st-try", "1st-Try"},           {"", ""},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(canonicalHeaderName(name), expected);
  }
}

TEST(HttpClientTest, RequestUrls) {
  const struct {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://login.salesforce.com//services/Soap/u/51.0", true},
      {"http://127.0.0.1:8080/services/data/v51.0/query?q=SELECT%20Id", true},
      {"gopher2://example.com/", true},  // parses; sending it fails instead
      {"https://login.sales force.com/", false},
      {"Failed to parse URL input/services/data/v51.0/query?q=x", false},
      {"://host/services", false},
      {"/services/data", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Result<HttpRequest> request = newHttpRequest("GET", c.url, {{"content-type", "text/xml"}}, "");
    EXPECT_EQ(bool(request), c.accepted);
    if (request) {
      EXPECT_EQ(request->url, c.url);
      EXPECT_EQ(request->headers[0].name, "Content-Type");
    }
  }
}

TEST(HttpClientTest, AnUnsupportedSchemeFailsWhenSent) {
  CleanNetworkEnv env;
  Result<HttpRequest> request = newHttpRequest("GET", "gopher2://127.0.0.1/", {}, "");
  ASSERT_TRUE(request);
  HttpClient client;
  Result<HttpResponse> response = client.send(*request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message.starts_with("GET \"gopher2://127.0.0.1/\": "))
      << response.error().message;
}

TEST(HttpClientTest, RedirectsAreFollowedUpToTen) {
  CleanNetworkEnv env;
  StandIn org;
  org.setBehaviour(R"({"login": {"status": 307, "location": "/services/Soap/u/51.0"}})");
  StderrCapture capture;
  auto status = login(org.url());
  std::vector<std::string> lines = capture.messages();

  ASSERT_FALSE(status);
  EXPECT_NE(status.error().error.message.find("redirects"), std::string::npos)
      << status.error().error.message;
  EXPECT_EQ(status.error().step, FailedStep::sending);
  EXPECT_TRUE(lines.empty());  // the client reports, the exporter logs
  simdjson::dom::parser parser;
  simdjson::dom::array requests = parser.parse(org.requestsJson()).get_array().value();
  EXPECT_EQ(requests.size(), 11u);  // the first request and ten redirects
  for (simdjson::dom::element request : requests) EXPECT_EQ(std::string_view(request["method"]), "POST");
}

TEST(HttpClientTest, TlsRootsComeFromTheEnvironment) {
  CleanNetworkEnv env;
  StandIn org{StandIn::Options{.tls = true}};
  org.setBehaviour(R"({"keep_alive": false})");
  ASSERT_TRUE(org.url().starts_with("https://127.0.0.1:"));
  const struct {
    std::string name;
    std::optional<std::string> certFile;
    bool trusted;
  } cases[] = {
      {"the test CA in SSL_CERT_FILE", org.caFile(), true},
      {"the system roots", std::nullopt, false},
      {"the system bundle in SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", false},
      {"the test CA again", org.caFile(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv certFile("SSL_CERT_FILE", c.certFile);
    StderrCapture capture;
    auto status = login(org.url());
    std::vector<std::string> lines = capture.messages();
    ASSERT_EQ(bool(status), c.trusted) << (status ? "" : status.error().error.message);
    if (!c.trusted) {
      EXPECT_NE(status.error().error.message.find("certificate"), std::string::npos)
          << status.error().error.message;
      EXPECT_EQ(status.error().step, FailedStep::sending);
      EXPECT_TRUE(lines.empty());  // the client reports, the exporter logs
    }
  }
}

TEST(HttpClientTest, ProxiesComeFromTheEnvironment) {
  CleanNetworkEnv env;
  StandIn plain;
  StandIn secure{StandIn::Options{.tls = true}};
  // Every answer closes its connection, so each login goes through the proxy (or not) afresh.
  plain.setBehaviour(R"({"keep_alive": false})");
  secure.setBehaviour(R"({"keep_alive": false})");
  ScopedEnv roots("SSL_CERT_FILE", secure.caFile());
  Proxy proxy;
  const std::string plainHostPort = plain.url().substr(std::string("http://").size());
  const std::string secureHostPort = secure.url().substr(std::string("https://").size());
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> variables;
    const StandIn& org;
    std::optional<std::string> expectedUse;
  } cases[] = {
      {"HTTPS_PROXY tunnels https",
       {{"HTTPS_PROXY", proxy.url()}},
       secure,
       "proxied CONNECT " + secureHostPort},
      {"https_proxy tunnels https",
       {{"https_proxy", proxy.url()}},
       secure,
       "proxied CONNECT " + secureHostPort},
      {"HTTP_PROXY forwards http",
       {{"HTTP_PROXY", proxy.url()}},
       plain,
       "proxied POST " + plain.url() + "//services/Soap/u/51.0"},
      {"http_proxy forwards http",
       {{"http_proxy", proxy.url()}},
       plain,
       "proxied POST " + plain.url() + "//services/Soap/u/51.0"},
      {"HTTPS_PROXY leaves http alone", {{"HTTPS_PROXY", proxy.url()}}, plain, std::nullopt},
      {"HTTP_PROXY leaves https alone", {{"HTTP_PROXY", proxy.url()}}, secure, std::nullopt},
      {"NO_PROXY exempts the host from HTTPS_PROXY",
       {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}},
       secure,
       std::nullopt},
      {"NO_PROXY exempts the host from HTTP_PROXY",
       {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}},
       plain,
       std::nullopt},
      {"no_proxy exempts the host from HTTP_PROXY",
       {{"HTTP_PROXY", proxy.url()}, {"no_proxy", "127.0.0.1"}},
       plain,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : c.variables) set.push_back(std::make_unique<ScopedEnv>(name, value));
    StderrCapture capture;
    auto status = login(c.org.url());
    capture.messages();
    EXPECT_TRUE(status) << status.error().error.message;
    EXPECT_EQ(proxy.nextUse(), c.expectedUse);
  }
}

TEST(HttpClientTest, HeaderValuesCannotAddLines) {
  for (const std::string& value :
       {std::string("Bearer a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    Result<HttpRequest> request = newHttpRequest("GET", "http://127.0.0.1/", {{"Authorization", value}}, "");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(request.error().message.find("Bearer"), std::string::npos);  // the value is not shown
  }
}

TEST(HttpClientTest, CredentialsStayWithTheirOriginAcrossRedirects) {
  CleanNetworkEnv env;
  StandIn first, second;
  const std::string path = "/services/Soap/u/51.0";
  for (const auto& [to, carried] : {std::pair{&first, true}, std::pair{&second, false}}) {
    SCOPED_TRACE(carried ? "redirected to the same origin" : "redirected to another origin");
    first.setBehaviour(R"({"login": {"status": 307, "location": ")" + to->url() + path + R"("}})");
    Result<HttpRequest> request =
        newHttpRequest("POST", first.url() + path, {{"Authorization", "Bearer SECRET"}}, "<x/>");
    ASSERT_TRUE(request);
    HttpClient client;
    (void)client.send(*request);
    simdjson::dom::parser parser;
    simdjson::dom::array requests = parser.parse(to->requestsJson()).get_array().value();
    ASSERT_GE(requests.size(), 2u - (carried ? 0u : 1u));
    simdjson::dom::element last = requests.at(requests.size() - 1).value();
    EXPECT_EQ(last["headers"]["Authorization"].error() == simdjson::SUCCESS, carried);
    EXPECT_EQ(std::string_view(last["method"]), "POST");
  }
}

// A server on a loopback port that answers each connection's first request and then closes it,
// though its answers say the connection stays open.
class ClosingServer {
 public:
  ClosingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (int served = 0; served < kConnections; ++served) {
        int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) return;
        char request[4096];
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
          long got = ::recv(connection, request, sizeof request, 0);
          if (got <= 0) break;
          head.append(request, static_cast<std::size_t>(got));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
      }
    });
  }
  ~ClosingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  static constexpr int kConnections = 3;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClientTest, APooledConnectionTheServerClosedIsNotUsed) {
  CleanNetworkEnv env;
  ClosingServer server;
  Result<HttpRequest> request = newHttpRequest("GET", server.url(), {}, "");
  ASSERT_TRUE(request);
  HttpClient client;
  for (int i = 0; i < ClosingServer::kConnections; ++i) {
    SCOPED_TRACE(i);
    Result<HttpResponse> response = client.send(*request, Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
  }
}

}  // namespace
}  // namespace sfprom::sfclient

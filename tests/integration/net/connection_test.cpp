// New connections: which roots a TLS handshake trusts on the platform layouts sfprom meets, and
// connecting past an address that does not answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "net/tls_client_context.h"
#include "net/url.h"
#include "net/wire.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace sfprom::net {
namespace {

using Clock = Deadline::Clock;
using testing::StandIn;
using testing::TempDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The name OpenSSL looks a root up by in a hashed folder ("1a2b3c4d.0").
std::string hashedName(const std::string& pemFile) {
  FILE* file = std::fopen(pemFile.c_str(), "r");
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
  X509_free(certificate);
  return name;
}

TEST(ConnectionTest, PlatformRootLayouts) {
  StandIn org{StandIn::Options{.tls = true}};
  Result<Url> url = parseUrl(org.url());
  ASSERT_TRUE(url);
  const std::string ca = readFile(org.caFile());
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bundles");
  std::filesystem::create_directories(dir.path() / "hashed");
  std::filesystem::create_directories(dir.path() / "empty");
  const std::string bundleFile = dir.write("cert.pem", ca).string();
  dir.write("bundles/tls-ca-bundle.pem", ca);  // as RHEL keeps /etc/pki/tls/certs
  dir.write("hashed/" + hashedName(org.caFile()), ca);
  const std::string bundles = (dir.path() / "bundles").string();
  const std::string hashed = (dir.path() / "hashed").string();
  const std::string empty = (dir.path() / "empty").string();
  const std::string missing = (dir.path() / "missing").string();

  const struct {
    const char* name;
    TrustedRoots roots;
    bool trusted;
  } cases[] = {
      {"a bundle file beside a folder of unhashed bundles (RHEL family)", {bundleFile, bundles}, true},
      {"a bundle file and no folder", {bundleFile, missing}, true},
      {"a hashed folder and no file (Debian without the bundle)", {missing, hashed}, true},
      {"a folder of unhashed bundles alone", {missing, bundles}, false},
      {"neither", {missing, empty}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::shared_ptr<SSL_CTX>> context = newTlsClientContext(c.roots);
    ASSERT_TRUE(context) << context.error().message;
    Deadline deadline = Deadline::after(std::chrono::seconds(20));
    Result<Wire> wire =
        Wire::connect(url->host, url->port, deadline, Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(wire) << wire.error().message;
    Status secured =
        wire->startTls(context->get(), url->host, deadline, Clock::now() + std::chrono::seconds(20));
    EXPECT_EQ(bool(secured), c.trusted) << (secured ? "" : secured.error().message);
    if (!c.trusted && !secured) {
      EXPECT_NE(secured.error().message.find("certificate verify failed"), std::string::npos);
    }
  }
}

TEST(ConnectionTest, RootsNamedByTheOperatorMustBeReadable) {
  Result<std::shared_ptr<SSL_CTX>> context = newTlsClientContext({"/nonexistent/roots.pem", "", true});
  ASSERT_FALSE(context);
  EXPECT_NE(context.error().message.find("SSL_CERT_FILE=\"/nonexistent/roots.pem\""), std::string::npos);
}

// A listening socket on loopback; with fill(), its accept queue is full and the kernel drops
// further connection attempts, as a host behind a broken route does.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 0);
    socklen_t length = sizeof address_.storage;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_.storage), &length);
    address_.length = length;
  }
  ~Listener() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  const Address& address() const { return address_; }

  // Connects until one attempt does not complete at once: from then on, SYNs are dropped.
  void fill() {
    for (int i = 0; i < 16; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(fd);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_.storage), address_.length) == 0) continue;
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, 200) == 0) return;
    }
    FAIL() << "the accept queue did not fill";
  }

 private:
  int fd_;
  Address address_;
  std::vector<int> fillers_;
};

TEST(ConnectionTest, AnAddressThatDropsPacketsGivesWayToTheNext) {
  Listener silent;
  silent.fill();
  Listener good;
  Address refused = good.address();
  {
    Listener closed;  // bound, then gone: its port refuses
    refused = closed.address();
  }
  const Deadline deadline = Deadline::after(std::chrono::seconds(30));
  Result<Wire> wire =
      Wire::connectAny({silent.address(), refused, good.address()}, deadline,
                       Clock::now() + std::chrono::seconds(30), std::chrono::milliseconds(300));
  ASSERT_TRUE(wire) << wire.error().message;
  EXPECT_TRUE(wire->open());

  Result<Wire> none =
      Wire::connectAny({silent.address(), refused}, deadline, Clock::now() + std::chrono::milliseconds(600),
                       std::chrono::milliseconds(300));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("Connection refused"), std::string::npos) << none.error().message;
}

}  // namespace
}  // namespace sfprom::net

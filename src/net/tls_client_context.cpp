#include "net/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "io/tls_error.h"

namespace sfprom::net {

namespace {

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string(value);
}

bool exists(const std::string& path, bool directory) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 &&
         (directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

}  // namespace

TrustedRoots trustedRootsNow() {
  TrustedRoots named{envOrEmpty("SSL_CERT_FILE"), envOrEmpty("SSL_CERT_DIR"), true};
  if (!named.file.empty() || !named.dir.empty()) return named;
  return TrustedRoots{X509_get_default_cert_file(), X509_get_default_cert_dir(), false};
}

Result<std::shared_ptr<SSL_CTX>> newTlsClientContext(const TrustedRoots& roots) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return fail(ErrorCode::resourceExhausted, io::takeTlsError("cannot make a TLS context"));
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without a close_notify ends the stream; the HTTP framing tells whether the
  // answer was whole.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (roots.required) {
    if (SSL_CTX_load_verify_locations(ctx, roots.file.empty() ? nullptr : roots.file.c_str(),
                                      roots.dir.empty() ? nullptr : roots.dir.c_str()) != 1)
      return fail(ErrorCode::invalidArgument,
                  io::takeTlsError("cannot read the roots in SSL_CERT_FILE/SSL_CERT_DIR") +
                      " (SSL_CERT_FILE=\"" + roots.file + "\", SSL_CERT_DIR=\"" + roots.dir + "\")");
  } else {
    // Either may be missing on a given platform; what exists is used. The directory's roots are
    // looked up by hash when needed.
    if (exists(roots.file, false)) (void)SSL_CTX_load_verify_locations(ctx, roots.file.c_str(), nullptr);
    if (exists(roots.dir, true)) (void)SSL_CTX_load_verify_locations(ctx, nullptr, roots.dir.c_str());
  }
  ERR_clear_error();
  return context;
}

Result<std::shared_ptr<SSL_CTX>> tlsClientContext() {
  static std::mutex mutex;
  static auto* contexts = new std::map<std::tuple<std::string, std::string, bool>, std::shared_ptr<SSL_CTX>>;
  TrustedRoots roots = trustedRootsNow();
  std::tuple<std::string, std::string, bool> key{roots.file, roots.dir, roots.required};
  std::lock_guard lock(mutex);
  if (auto found = contexts->find(key); found != contexts->end()) return found->second;
  Result<std::shared_ptr<SSL_CTX>> made = newTlsClientContext(roots);
  if (made) contexts->emplace(std::move(key), *made);
  return made;
}

}  // namespace sfprom::net

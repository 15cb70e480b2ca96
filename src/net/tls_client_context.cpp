#include "net/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace sfprom::net {

namespace {

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string(value);
}

bool isDirectory(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

Result<std::shared_ptr<SSL_CTX>> makeContext(const std::string& file, const std::string& dir) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return fail(ErrorCode::resourceExhausted, takeTlsError("cannot make a TLS context"));
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without a close_notify ends the stream; the HTTP framing tells whether the
  // answer was whole.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  int loaded = 0;
  if (!file.empty() || !dir.empty()) {
    loaded = SSL_CTX_load_verify_locations(ctx, file.empty() ? nullptr : file.c_str(),
                                           dir.empty() ? nullptr : dir.c_str());
    if (loaded != 1)
      return fail(ErrorCode::invalidArgument,
                  takeTlsError("cannot read the roots in SSL_CERT_FILE/SSL_CERT_DIR") + " (SSL_CERT_FILE=\"" +
                      file + "\", SSL_CERT_DIR=\"" + dir + "\")");
  } else if (isDirectory(X509_get_default_cert_dir())) {
    // Looked up by hash when needed: the store holds only the roots actually used.
    loaded = SSL_CTX_load_verify_locations(ctx, nullptr, X509_get_default_cert_dir());
  } else {
    loaded = SSL_CTX_load_verify_locations(ctx, X509_get_default_cert_file(), nullptr);
  }
  ERR_clear_error();
  return context;
}

}  // namespace

std::string takeTlsError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<std::shared_ptr<SSL_CTX>> tlsClientContext() {
  static std::mutex mutex;
  static auto* contexts = new std::map<std::pair<std::string, std::string>, std::shared_ptr<SSL_CTX>>;
  std::pair<std::string, std::string> key{envOrEmpty("SSL_CERT_FILE"), envOrEmpty("SSL_CERT_DIR")};
  std::lock_guard lock(mutex);
  if (auto found = contexts->find(key); found != contexts->end()) return found->second;
  Result<std::shared_ptr<SSL_CTX>> made = makeContext(key.first, key.second);
  if (made) contexts->emplace(std::move(key), *made);
  return made;
}

}  // namespace sfprom::net

#include "sfclient/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/ascii.h"
#include "sfclient/api_usage.h"
#include "sfclient/curl_share.h"

namespace sfprom::sfclient {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxIdleSeconds = 90;
constexpr long kMaxPooledConnections = 100;
constexpr long kMaxRedirects = 10;
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 30;
// No call can be made in less; and libcurl's clock runs a little ahead of the deadline's.
constexpr auto kTooLittleTime = std::chrono::milliseconds(100);

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool hasScheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url[scheme.size()] == ':' && startsWithIgnoreCase(url, scheme);
}

// The roots and proxies come from the environment at each request, as libcurl itself reads its own
// proxy variables then.
void applyEnvironment(CURL* handle, std::string_view url) {
  // libcurl passes OpenSSL the roots it was built with, so OpenSSL never reads these variables.
  if (const char* file = nonEmptyEnv("SSL_CERT_FILE")) curl_easy_setopt(handle, CURLOPT_CAINFO, file);
  if (const char* dir = nonEmptyEnv("SSL_CERT_DIR")) curl_easy_setopt(handle, CURLOPT_CAPATH, dir);

  // libcurl reads https_proxy, no_proxy and all_proxy in both cases, but http_proxy only in lower
  // case: a CGI program gets a request's "Proxy:" header as HTTP_PROXY, which would let a caller
  // pick the proxy. This program is no CGI script; its environment comes from whoever runs it and
  // from its own .env file, never from a request, so HTTP_PROXY is as trustworthy as http_proxy.
  if (hasScheme(url, "http") && std::getenv("http_proxy") == nullptr) {
    if (const char* proxy = nonEmptyEnv("HTTP_PROXY")) {
      curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
      // Set explicitly so that the exclusions surely apply to a proxy that was set explicitly.
      const char* noProxy = std::getenv("no_proxy");
      if (noProxy == nullptr) noProxy = std::getenv("NO_PROXY");
      if (noProxy != nullptr) curl_easy_setopt(handle, CURLOPT_NOPROXY, noProxy);
    }
  }
}

void applyDefaults(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SHARE, processCurlShare());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // several threads perform at once
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // An answer that trickles in holds the scrape no longer than this, whatever its deadline.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, kMaxPooledConnections);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);  // "//services/..." travels as written
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "sfprom");
}

// What the callbacks learn during one transfer.
struct Transfer {
  CURL* handle;
  const HttpRequest& request;
  std::string body;
  bool headersComplete = false;  // the header block of the latest response has ended
  bool hasLocation = false;      // the latest response names a redirect target
  bool leavesOrigin = false;     // ... on another scheme, host or port
  bool bodyDeclined = false;
  bool bodyTooLong = false;
};

// scheme://host:port of url, lower-cased as libcurl normalises it; empty when it does not parse.
std::string originOf(CURLU* url) {
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK)
      return {};
    origin += text;
    origin += '|';
    curl_free(text);
  }
  return origin;
}

// Whether location, read against the URL being fetched now, names another origin.
bool leavesOrigin(CURL* handle, std::string_view location) {
  char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective == nullptr) return true;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> here(curl_url(), curl_url_cleanup);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> there(curl_url(), curl_url_cleanup);
  if (!here || !there || curl_url_set(here.get(), CURLUPART_URL, effective, 0) != CURLUE_OK ||
      curl_url_set(there.get(), CURLUPART_URL, effective, 0) != CURLUE_OK)
    return true;
  std::string target(trim(location, " \t\r\n"));
  if (curl_url_set(there.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return true;
  std::string a = originOf(here.get()), b = originOf(there.get());
  return a.empty() || a != b;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.headersComplete = false;
    transfer.hasLocation = false;
  } else if (startsWithIgnoreCase(line, "location:")) {
    transfer.hasLocation = true;
    transfer.leavesOrigin =
        transfer.request.sameOriginRedirectsOnly && leavesOrigin(transfer.handle, line.substr(9));
  } else if (line == "\r\n" || line == "\n") {
    transfer.headersComplete = true;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    bool redirect = status >= 300 && status <= 399 && transfer.hasLocation;
    if (redirect && transfer.leavesOrigin) {  // the answer stops here, unfollowed
      transfer.bodyDeclined = true;
      return 0;
    }
    // Declined at the end of the headers, before any of the body: a server that sends a failure
    // status and then stalls does not hold the caller.
    if (status >= 200 && !redirect && transfer.request.wantsBody != nullptr &&
        !transfer.request.wantsBody(status)) {
      transfer.bodyDeclined = true;
      return 0;  // ends the transfer
    }
  }
  return size * count;
}

// From this size on a body gets room for the whole limit at once: it is then copied at most once
// while it grows, and never held twice (a string doubling its room would copy it each time, and
// for an instant hold the old and the new copy: up to twice the limit).
constexpr std::size_t kRoomForAllFrom = std::size_t{16} << 20;
// Room kept beyond the body for the decoder's padding, so that it parses the body where it lies.
constexpr std::size_t kDecoderSlack = 64;

void makeRoom(Transfer& transfer, std::size_t more) {
  std::string& body = transfer.body;
  const std::size_t needed = body.size() + more;
  if (needed <= body.capacity()) return;
  const std::size_t limit = transfer.request.maxBodyBytes;
  std::size_t room = std::max(needed, body.capacity() * 2);
  curl_off_t declared = -1;  // the length on the wire: the whole body, unless it is compressed
  if (body.empty() &&
      curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
      declared > 0)
    room = std::max(needed, static_cast<std::size_t>(declared));
  if (room >= kRoomForAllFrom) room = std::max(needed, limit);
  room = std::min(room, limit);
  body.reserve(room <= limit - std::min(limit, kDecoderSlack) ? room + kDecoderSlack : room);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (size * count > transfer.request.maxBodyBytes - transfer.body.size()) {
    transfer.bodyTooLong = true;
    return 0;  // ends the transfer
  }
  makeRoom(transfer, size * count);
  transfer.body.append(data, size * count);
  return size * count;
}

// Errors that libcurl reports while a body is being read, as opposed to before any answer.
bool isBodyError(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WRITE_ERROR:
      return true;
    default:
      return false;
  }
}

// The deadline's own failures read as such; the rest keep libcurl's words.
ErrorCode transferErrorCode(CURLcode code, std::string_view message, const Deadline& deadline) {
  if (message.find("Too many open files") != std::string_view::npos) return ErrorCode::resourceExhausted;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl's clock runs a little ahead of ours: a limit within a hair of the deadline is the deadline.
      return deadline.limited() && deadline.remaining() < kTooLittleTime ? ErrorCode::deadlineExceeded
                                                                         : ErrorCode::unavailable;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorCode::cancelled;
    case CURLE_OUT_OF_MEMORY:
      return ErrorCode::resourceExhausted;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorCode::invalidArgument;
    default:
      return ErrorCode::unavailable;
  }
}

// Called by libcurl at least once a second during a transfer: a non-zero answer ends it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Deadline*>(user)->abandoned() ? 1 : 0;
}

// The deadline as libcurl's overall time limit, and the requester's leaving as an abort.
void applyDeadline(CURL* handle, const Deadline& deadline) {
  if (deadline.limited()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining()).count();
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<decltype(left)>(left, 1)));
  }
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &deadline);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

HeaderList headerList(const std::vector<HttpHeader>& headers) {
  HeaderList list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
      (void)list.release();
      list.reset(grown);
    }
  };
  for (const HttpHeader& header : headers)
    // "Name;" is libcurl's way to send a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  append("Expect:");  // no 100-continue round trip before a larger body
  return list;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

Result<HttpRequest> newHttpRequest(std::string method, std::string url, std::vector<HttpHeader> headers,
                                   std::string body) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail(ErrorCode::resourceExhausted, "cannot parse URL: out of memory");
  CURLUcode code =
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK)
    return fail(ErrorCode::invalidArgument, "parse \"" + url + "\": " + curl_url_strerror(code));
  for (HttpHeader& header : headers) header.name = canonicalHeaderName(header.name);
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

HttpClient::HttpClient() : handle_((processCurlShare(), curl_easy_init())) {}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const Deadline& deadline) {
  std::string what = request.method + " \"" + request.url + "\": ";
  if (!handle_) return fail(ErrorCode::resourceExhausted, what + "libcurl could not make a handle");
  if (deadline.abandoned()) return fail(ErrorCode::cancelled, what + "not sent: the requester has gone");
  if (deadline.limited() && deadline.remaining() < kTooLittleTime)
    return fail(ErrorCode::deadlineExceeded, what + "not sent: the deadline has passed");
  CURL* handle = handle_.get();
  curl_easy_reset(handle);
  applyDefaults(handle);
  applyEnvironment(handle, request.url);
  applyDeadline(handle, deadline);

  Transfer transfer{.handle = handle, .request = request, .body = {}};
  // Only the web's two schemes, and no step down from https to plain http on a redirect.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   startsWithIgnoreCase(request.url, "https:") ? "https" : "http,https");
  char detail[CURL_ERROR_SIZE] = "";
  HeaderList headers = headerList(request.headers);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // The error buffer is a local: no later use of the handle may write to it.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  std::string message = *detail != '\0' ? detail : curl_easy_strerror(code);

  std::string limitInfo;
  if (curl_header* header = nullptr;
      curl_easy_header(handle, kLimitInfoHeader.data(), 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    limitInfo = header->value;
  if (code == CURLE_OK)
    return HttpResponse{status, std::move(transfer.body), std::nullopt, std::move(limitInfo)};
  if (transfer.bodyDeclined) return HttpResponse{status, {}, std::nullopt, std::move(limitInfo)};
  if (transfer.bodyTooLong)
    return fail(ErrorCode::resourceExhausted,
                what + "answer larger than " + std::to_string(request.maxBodyBytes) + " bytes");
  if (transfer.headersComplete && status >= 200 && isBodyError(code))
    return HttpResponse{status, std::move(transfer.body), Error{ErrorCode::unavailable, what + message},
                        std::move(limitInfo)};
  return fail(transferErrorCode(code, message, deadline), what + message);
}

}  // namespace sfprom::sfclient

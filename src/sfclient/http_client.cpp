#include "sfclient/http_client.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "net/connection_pool.h"
#include "net/proxy_choice.h"
#include "net/response_reader.h"
#include "net/tls_client_context.h"
#include "net/url.h"
#include "net/wire.h"

namespace sfprom::sfclient {

namespace {

using Clock = Deadline::Clock;
namespace http = boost::beast::http;

constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr int kMaxRedirects = 10;
// No call can be made in less.
constexpr auto kTooLittleTime = std::chrono::milliseconds(100);
// What is read from a connection at once; the buffer grows (up to the longest header taken, and
// then some) only for a header that does not fit: the parser needs a header in one piece.
constexpr std::size_t kReadBytes = 16 * 1024;
constexpr std::size_t kMaxBufferBytes = net::ResponseReader::kHeaderLimit + kReadBytes;

// The bytes received and not yet parsed, in the client's buffer.
struct Inbound {
  std::vector<char>& data;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t received = 0;  // over the connection's current answer
};

// How reading an answer ended when it did not end well.
struct ReadFailure {
  Error error;
  bool byWire;  // the connection failed (or the deadline passed) rather than the answer's bytes
};

// Feeds reader from wire until it holds the header (headerOnly) or the whole answer.
std::optional<ReadFailure> pump(net::Wire& wire, net::ResponseReader& reader, Inbound& in, bool headerOnly,
                                const Deadline& deadline) {
  for (;;) {
    if (headerOnly ? reader.is_header_done() : reader.is_done()) return std::nullopt;
    if (in.begin < in.end) {
      boost::beast::error_code ec;
      std::size_t used =
          reader.put(boost::asio::const_buffer(in.data.data() + in.begin, in.end - in.begin), ec);
      in.begin += used;
      if (!ec && used > 0) continue;
      if (ec && ec != http::error::need_more) {
        if (reader.bodyError()) return ReadFailure{*reader.bodyError(), false};
        return ReadFailure{Error{ErrorCode::unavailable, "unreadable answer: " + ec.message()}, false};
      }
    }
    if (in.begin > 0) {
      std::memmove(in.data.data(), in.data.data() + in.begin, in.end - in.begin);
      in.end -= in.begin;
      in.begin = 0;
    }
    if (in.end == in.data.size()) {
      if (in.data.size() >= kMaxBufferBytes)
        return ReadFailure{Error{ErrorCode::unavailable, "unreadable answer: a header line is too long"},
                           false};
      in.data.resize(std::min(in.data.size() * 2, kMaxBufferBytes));
    }
    Result<std::size_t> got = wire.readSome(in.data.data() + in.end, in.data.size() - in.end, deadline);
    if (!got) return ReadFailure{got.error(), true};
    if (*got == 0) {
      if (in.received == 0)
        return ReadFailure{
            Error{ErrorCode::unavailable, "the server closed the connection without answering"}, true};
      boost::beast::error_code ec;
      reader.put_eof(ec);
      if (ec && reader.bodyError()) return ReadFailure{*reader.bodyError(), false};
      if (ec || !reader.is_done())
        return ReadFailure{Error{ErrorCode::unavailable, "the answer broke off: " + ec.message()}, true};
      return std::nullopt;
    }
    in.end += *got;
    in.received += *got;
  }
}

bool isHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The key a connection to url (through proxy) is pooled under.
std::string poolKey(const net::Url& url, const std::optional<net::Proxy>& proxy) {
  std::string key = url.scheme + "://" + net::hostAndPort(url);
  if (proxy) key += " via " + net::hostAndPort(proxy->url) + " " + proxy->authorization;
  return key;
}

struct Hop {
  std::string method;
  net::Url url;
  const std::vector<HttpHeader>* headers;
  bool dropCredentials = false;  // the request left its first origin: no Authorization, no Cookie
  bool sendBody = true;
};

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& header) { return equalsIgnoreCase(header.name, name); });
}

std::string requestHead(const Hop& hop, const HttpRequest& request, const std::optional<net::Proxy>& proxy) {
  const bool forwarded = proxy && hop.url.scheme == "http";
  std::string head;
  head.reserve(512);
  head += hop.method;
  head += ' ';
  head += forwarded ? net::absoluteForm(hop.url) : hop.url.target;
  head += " HTTP/1.1\r\nHost: ";
  head += net::authorityOf(hop.url);
  head += "\r\n";
  if (forwarded && !proxy->authorization.empty())
    head += "Proxy-Authorization: " + proxy->authorization + "\r\n";
  const std::vector<HttpHeader>& headers = *hop.headers;
  if (!hasHeader(headers, "user-agent")) head += "User-Agent: sfprom\r\n";
  if (!hasHeader(headers, "accept")) head += "Accept: */*\r\n";
  if (!hasHeader(headers, "accept-encoding")) head += "Accept-Encoding: gzip\r\n";
  for (const HttpHeader& header : headers) {
    if (hop.dropCredentials &&
        (equalsIgnoreCase(header.name, "authorization") || equalsIgnoreCase(header.name, "cookie")))
      continue;
    if (equalsIgnoreCase(header.name, "content-length") || equalsIgnoreCase(header.name, "host")) continue;
    head += header.name;
    head += ": ";
    head += header.value;
    head += "\r\n";
  }
  if (hop.sendBody) {
    if (!hasHeader(headers, "content-type")) head += "Content-Type: application/x-www-form-urlencoded\r\n";
    head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  head += "\r\n";
  return head;
}

// A new connection for url: to the proxy and through a tunnel when one is used, TLS for https.
Result<net::Wire> openWire(const net::Url& url, const std::optional<net::Proxy>& proxy, Inbound& in,
                           const Deadline& deadline) {
  const Clock::time_point connectBy = Clock::now() + kConnectTimeout;
  const net::Url& first = proxy ? proxy->url : url;
  Result<net::Wire> wire = net::Wire::connect(first.host, first.port, deadline, connectBy);
  if (!wire) return wire;
  if (proxy && url.scheme == "https") {
    std::string target = net::hostAndPort(url);
    std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!proxy->authorization.empty()) head += "Proxy-Authorization: " + proxy->authorization + "\r\n";
    head += "\r\n";
    if (Status sent = wire->writeAll(head, deadline); !sent)
      return fail(sent.error().code, "proxy " + net::hostAndPort(proxy->url) + ": " + sent.error().message);
    net::ResponseReader reader(nullptr);
    in.begin = in.end = in.received = 0;
    if (std::optional<ReadFailure> failed = pump(*wire, reader, in, false, deadline))
      return fail(failed->error.code, "proxy " + net::hostAndPort(proxy->url) + ": " + failed->error.message);
    if (reader.status() < 200 || reader.status() > 299)
      return fail(ErrorCode::unavailable, "proxy " + net::hostAndPort(proxy->url) +
                                              " refused the tunnel to " + target + " with status " +
                                              std::to_string(reader.status()));
    if (in.begin != in.end)
      return fail(ErrorCode::unavailable,
                  "proxy " + net::hostAndPort(proxy->url) + " sent bytes before the tunnel");
  }
  if (url.scheme == "https") {
    Result<std::shared_ptr<SSL_CTX>> context = net::tlsClientContext();
    if (!context) return std::unexpected(context.error());
    if (Status secured = wire->startTls(context->get(), url.host, deadline, connectBy); !secured)
      return std::unexpected(secured.error());
  }
  return wire;
}

// What one request and its answer came to.
struct Exchange {
  int status = 0;
  // Where a redirect (a 3xx answer naming a Location) leads, read against the URL fetched, or why
  // it leads nowhere usable; unset for any other answer.
  std::optional<Result<net::Url>> next;
  std::string limitInfo;
  std::string body;
  std::optional<Error> readError;
  bool declined = false;  // the body was left unread
};

constexpr std::size_t kBodyWithHeadUpTo = 16 * 1024;

// A request written, its answer not read yet.
struct Outgoing {
  net::Wire wire;
  std::string key;  // the pool's
  bool reused;      // the connection came from the pool
};

class Transfer {
 public:
  Transfer(const HttpRequest& request, const Deadline& deadline, std::vector<char>& buffer)
      : request_(request), deadline_(deadline), in_{.data = buffer} {}

  // One request and its answer, on a pooled connection when one is idle (and, when that one turns
  // out to have been closed meanwhile, once more on a new one).
  Result<Exchange> exchange(const Hop& hop) {
    Result<Outgoing> sent = begin(hop, true);
    if (!sent) return std::unexpected(sent.error());
    return complete(hop, std::move(*sent));
  }

  // The request written on a connection: a pooled one when mayReuse and one is idle (a new one when
  // that turns out to have been closed meanwhile). Nothing of the answer is read.
  Result<Outgoing> begin(const Hop& hop, bool mayReuse) {
    Result<std::optional<net::Proxy>> proxy = net::proxyFor(hop.url);
    if (!proxy) return std::unexpected(proxy.error());
    std::string key = poolKey(hop.url, *proxy);
    std::string head = requestHead(hop, request_, *proxy);
    // A small body goes out with the head in one write: one packet, which the server reads at once
    // rather than waking for the body after the head (a login's envelope, a token request).
    const bool bodyWithHead = hop.sendBody && request_.body.size() <= kBodyWithHeadUpTo;
    if (bodyWithHead) head += request_.body;
    for (int attempt = 0;; ++attempt) {
      std::optional<net::Wire> pooled =
          mayReuse && attempt == 0 ? net::processConnectionPool().take(key) : std::nullopt;
      const bool reused = pooled.has_value();
      net::Wire wire;
      if (pooled) {
        wire = std::move(*pooled);
      } else {
        Result<net::Wire> opened = openWire(hop.url, *proxy, in_, deadline_);
        if (!opened) return std::unexpected(opened.error());
        wire = std::move(*opened);
      }
      in_.begin = in_.end = in_.received = 0;
      Status sent = wire.writeAll(head, deadline_);
      if (sent && hop.sendBody && !bodyWithHead) sent = wire.writeAll(request_.body, deadline_);
      if (!sent) {
        if (reused && retriable(sent.error())) continue;
        return std::unexpected(sent.error());
      }
      return Outgoing{std::move(wire), std::move(key), reused};
    }
  }

  // The answer to what begin sent; when a pooled connection closed before any of it, the request once
  // more on a new connection.
  Result<Exchange> complete(const Hop& hop, Outgoing sent) {
    Result<Exchange> answer = read(sent.wire, hop, sent.key);
    if (answer || !sent.reused || in_.received != 0 || !retriable(answer.error())) return answer;
    Result<Outgoing> again = begin(hop, false);
    if (!again) return std::unexpected(again.error());
    return read(again->wire, hop, again->key);
  }

 private:
  static bool retriable(const Error& error) { return error.code == ErrorCode::unavailable; }

  Result<Exchange> read(net::Wire& wire, const Hop& hop, const std::string& key) {
    net::BodySink sink(request_.maxBodyBytes);
    std::optional<net::ResponseReader> parsing(std::in_place, &sink);
    for (;;) {  // past any interim (1xx) answers
      if (std::optional<ReadFailure> failed = pump(wire, *parsing, in_, true, deadline_))
        return std::unexpected(failed->error);
      if (parsing->status() >= 200 || parsing->status() == 101) break;
      if (std::optional<ReadFailure> failed = pump(wire, *parsing, in_, false, deadline_))
        return std::unexpected(failed->error);
      parsing.emplace(&sink);
    }
    net::ResponseReader& reader = *parsing;
    Exchange answer;
    answer.status = reader.status();
    answer.limitInfo = reader.limitInfo();
    const bool redirect = answer.status >= 300 && answer.status <= 399 && reader.location().has_value();
    if (redirect) answer.next = net::resolveReference(hop.url, *reader.location());
    if (redirect && request_.sameOriginRedirectsOnly &&
        (!*answer.next || !net::sameOrigin(hop.url, **answer.next))) {
      answer.declined = true;  // the answer stops here, unfollowed
      return answer;
    }
    // Declined at the end of the header, before any of the body: a server that sends a failure
    // status and then stalls does not hold the caller.
    if (!redirect && request_.wantsBody != nullptr && !request_.wantsBody(answer.status)) {
      answer.declined = true;
      return answer;
    }
    if (std::optional<ReadFailure> failed = pump(wire, reader, in_, false, deadline_)) {
      const ErrorCode code = failed->error.code;
      if (code == ErrorCode::resourceExhausted || code == ErrorCode::deadlineExceeded ||
          code == ErrorCode::cancelled)
        return std::unexpected(failed->error);
      answer.body = std::move(sink.body());
      answer.readError = std::move(failed->error);
      return answer;
    }
    answer.body = std::move(sink.body());
    if (reader.keep_alive() && in_.begin == in_.end) net::processConnectionPool().give(key, std::move(wire));
    return answer;
  }

  const HttpRequest& request_;
  const Deadline& deadline_;
  Inbound in_;
};

bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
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
  if (Result<net::Url> parsed = net::parseUrl(url); !parsed) return std::unexpected(parsed.error());
  for (HttpHeader& header : headers) {
    // A value taken from an answer (a token, say) must not add lines of its own to the request.
    if (hasLineBreak(header.name) || hasLineBreak(header.value) || header.name.find(':') != std::string::npos)
      return fail(ErrorCode::invalidArgument,
                  "header \"" + header.name + "\" holds a line break, NUL or colon");
    header.name = canonicalHeaderName(header.name);
  }
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

struct PendingExchange::State {
  State(const HttpRequest& request, const Deadline& deadline, std::vector<char>& buffer)
      : transfer(request, deadline, buffer) {}
  std::string what;  // the method and URL, which every failure names
  std::optional<Error> failed;
  Transfer transfer;
  Hop hop;
  net::Url origin;
  std::optional<Outgoing> sent;
};

PendingExchange::PendingExchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingExchange::PendingExchange(PendingExchange&&) noexcept = default;
PendingExchange& PendingExchange::operator=(PendingExchange&&) noexcept = default;
PendingExchange::~PendingExchange() = default;

HttpClient::HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const Deadline& deadline) {
  return finish(start(request, deadline));
}

PendingExchange HttpClient::start(const HttpRequest& request, const Deadline& deadline) {
  if (buffer_.empty()) buffer_.resize(kReadBytes);
  auto state = std::make_unique<PendingExchange::State>(request, deadline, buffer_);
  const std::string& what = state->what = request.method + " \"" + net::redactedUrl(request.url) + "\": ";
  auto failWith = [&](ErrorCode code, const std::string& message) {
    state->failed = Error{code, what + message};
    return PendingExchange(std::move(state));
  };
  if (deadline.abandoned()) return failWith(ErrorCode::cancelled, "not sent: the requester has gone");
  if (deadline.limited() && deadline.remaining() < kTooLittleTime)
    return failWith(ErrorCode::deadlineExceeded, "not sent: the deadline has passed");
  Result<net::Url> first = net::parseUrl(request.url);
  if (!first) return failWith(first.error().code, first.error().message);
  if (!isHttpScheme(first->scheme))
    return failWith(ErrorCode::invalidArgument, "scheme \"" + first->scheme + "\" is not supported");
  state->origin = *first;
  state->hop = Hop{.method = request.method,
                   .url = std::move(*first),
                   .headers = &request.headers,
                   .sendBody = request.method != "GET"};
  Result<Outgoing> sent = state->transfer.begin(state->hop, true);
  if (!sent) return failWith(sent.error().code, sent.error().message);
  state->sent = std::move(*sent);
  return PendingExchange(std::move(state));
}

Result<HttpResponse> HttpClient::finish(PendingExchange pending) {
  PendingExchange::State& state = *pending.state_;
  if (state.failed) return std::unexpected(*state.failed);
  const std::string& what = state.what;
  Hop& hop = state.hop;
  Result<Exchange> answer = state.transfer.complete(hop, std::move(*state.sent));
  for (int redirects = 0;; ++redirects) {
    if (!answer) return fail(answer.error().code, what + answer.error().message);
    if (answer->declined) return HttpResponse{answer->status, {}, std::nullopt, std::move(answer->limitInfo)};
    if (answer->readError || !answer->next)
      return HttpResponse{answer->status, std::move(answer->body),
                          answer->readError ? std::optional<Error>(Error{answer->readError->code,
                                                                         what + answer->readError->message})
                                            : std::nullopt,
                          std::move(answer->limitInfo)};
    if (redirects == kMaxRedirects)
      return fail(ErrorCode::unavailable, what + "more than " + std::to_string(kMaxRedirects) + " redirects");
    Result<net::Url>& next = *answer->next;
    if (!next)
      return fail(ErrorCode::unavailable, what + "redirect to an unusable URL: " + next.error().message);
    if (hop.url.scheme == "https" && next->scheme == "http")
      return fail(ErrorCode::unavailable, what + "redirect from https down to http refused");
    // As browsers do: a POST answered with 301, 302 or 303 is followed by a GET without the body.
    if (hop.method != "GET" && (answer->status == 303 ||
                                ((answer->status == 301 || answer->status == 302) && hop.method == "POST"))) {
      hop.method = "GET";
      hop.sendBody = false;
    }
    hop.dropCredentials = hop.dropCredentials || !net::sameOrigin(state.origin, *next);
    hop.url = std::move(*next);
    if (!isHttpScheme(hop.url.scheme))
      return fail(ErrorCode::invalidArgument, what + "scheme \"" + hop.url.scheme + "\" is not supported");
    answer = state.transfer.exchange(hop);
  }
}

}  // namespace sfprom::sfclient

#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "net/answer_pump.h"
#include "net/body_sink.h"
#include "net/proxy_choice.h"
#include "net/response_reader.h"
#include "net/url.h"

namespace sfprom::net {

namespace {

constexpr int kMaxRedirects = 10;
// Interim answers (100 Continue, 103 Early Hints) a server may send before its answer; more is a
// server talking without answering.
constexpr int kMaxInterimAnswers = 8;
// No call can be made in less.
constexpr auto kTooLittleTime = std::chrono::milliseconds(100);

bool isHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The key a connection to url (through proxy) is pooled under.
std::string poolKey(const Url& url, const std::optional<Proxy>& proxy) {
  std::string key = url.scheme + "://" + hostAndPort(url);
  if (proxy) key += " via " + hostAndPort(proxy->url) + " " + proxy->authorization;
  return key;
}

struct Hop {
  std::string method;
  Url url;
  const std::vector<HttpHeader>* headers;
  bool dropCredentials = false;  // the request left its first origin: no Authorization, no Cookie
  bool sendBody = true;
};

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& header) { return equalsIgnoreCase(header.name, name); });
}

std::string requestHead(const Hop& hop, const HttpRequest& request, const std::optional<Proxy>& proxy) {
  const bool forwarded = proxy && hop.url.scheme == "http";
  std::string head;
  head.reserve(512);
  head += hop.method;
  head += ' ';
  head += forwarded ? absoluteForm(hop.url) : hop.url.target;
  head += " HTTP/1.1\r\nHost: ";
  head += authorityOf(hop.url);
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

// What one request and its answer came to.
struct Exchange {
  int status = 0;
  // Where a redirect (a 3xx answer naming a Location) leads, read against the URL fetched, or why
  // it leads nowhere usable; unset for any other answer.
  std::optional<Result<Url>> next;
  std::string limitInfo;
  std::string body;
  std::optional<Error> readError;
  bool declined = false;  // the body was left unread
};

constexpr std::size_t kBodyWithHeadUpTo = 16 * 1024;

// A request written, its answer not read yet.
struct Outgoing {
  std::unique_ptr<Stream> connection;
  std::string key;  // the pool's
  bool reused;      // the connection came from the pool
};

class Transfer {
 public:
  Transfer(const Transport& transport, const HttpRequest& request, const Deadline& deadline,
           std::vector<char>& buffer)
      : transport_(transport), request_(request), deadline_(deadline), in_{.data = buffer} {}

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
    Result<std::optional<Proxy>> proxy = proxyFor(hop.url);
    if (!proxy) return std::unexpected(proxy.error());
    std::string key = poolKey(hop.url, *proxy);
    std::string head = requestHead(hop, request_, *proxy);
    // A small body goes out with the head in one write: one packet, which the server reads at once
    // rather than waking for the body after the head (a login's envelope, a token request).
    const bool bodyWithHead = hop.sendBody && request_.body.size() <= kBodyWithHeadUpTo;
    if (bodyWithHead) head += request_.body;
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<Stream> connection = mayReuse && attempt == 0 ? transport_.pool->take(key) : nullptr;
      const bool reused = connection != nullptr;
      if (!connection) {
        Result<std::unique_ptr<Stream>> opened = transport_.dial(hop.url, *proxy, deadline_);
        if (!opened) return std::unexpected(opened.error());
        connection = std::move(*opened);
      }
      in_.reset();
      Status sent = connection->writeAll(head, deadline_);
      if (sent && hop.sendBody && !bodyWithHead) sent = connection->writeAll(request_.body, deadline_);
      if (!sent) {
        if (reused && retriable(sent.error())) continue;
        return std::unexpected(sent.error());
      }
      return Outgoing{std::move(connection), std::move(key), reused};
    }
  }

  // The answer to what begin sent; when a pooled connection closed before any of it, the request once
  // more on a new connection.
  Result<Exchange> complete(const Hop& hop, Outgoing sent) {
    Result<Exchange> answer = read(sent.connection, hop, sent.key);
    if (answer || !sent.reused || in_.received != 0 || !retriable(answer.error())) return answer;
    Result<Outgoing> again = begin(hop, false);
    if (!again) return std::unexpected(again.error());
    return read(again->connection, hop, again->key);
  }

 private:
  static bool retriable(const Error& error) { return error.code == ErrorCode::unavailable; }

  // The answer on connection, past any interim (1xx) answers. The connection goes back to the pool
  // when the answer ended cleanly and nothing more waits in it.
  Result<Exchange> read(std::unique_ptr<Stream>& connection, const Hop& hop, const std::string& key) {
    Stream& stream = *connection;
    BodySink sink(request_.maxBodyBytes);
    std::optional<ResponseReader> parsing(std::in_place, &sink);
    for (int interim = 0;; ++interim) {
      if (std::optional<ReadFailure> failed = pumpAnswer(stream, *parsing, in_, true, deadline_))
        return std::unexpected(failed->error);
      // Only 1xx answers are interim; a status below 100 is no HTTP status at all.
      if (parsing->status() < 100)
        return fail(ErrorCode::unavailable, "unreadable answer: status " + std::to_string(parsing->status()));
      if (parsing->status() >= 200 || parsing->status() == 101) break;
      if (interim == kMaxInterimAnswers)
        return fail(ErrorCode::unavailable,
                    "more than " + std::to_string(kMaxInterimAnswers) + " interim (1xx) answers");
      if (std::optional<ReadFailure> failed = pumpAnswer(stream, *parsing, in_, false, deadline_))
        return std::unexpected(failed->error);
      if (Status go = checkDeadline(deadline_, "read"); !go) return std::unexpected(go.error());
      parsing.emplace(&sink);
    }
    ResponseReader& reader = *parsing;
    Exchange answer;
    answer.status = reader.status();
    answer.limitInfo = reader.limitInfo();
    const bool redirect = answer.status >= 300 && answer.status <= 399 && reader.location().has_value();
    if (redirect) answer.next = resolveReference(hop.url, *reader.location());
    if (redirect && request_.sameOriginRedirectsOnly &&
        (!*answer.next || !sameOrigin(hop.url, **answer.next))) {
      answer.declined = true;  // the answer stops here, unfollowed
      return answer;
    }
    // Declined at the end of the header, before any of the body: a server that sends a failure
    // status and then stalls does not hold the caller.
    const bool unwanted = !redirect && request_.wantsBody != nullptr && !request_.wantsBody(answer.status);
    if (unwanted && request_.declinedBodyBytes == 0) {
      answer.declined = true;
      return answer;
    }
    if (unwanted) sink.lowerLimit(request_.declinedBodyBytes);
    if (std::optional<ReadFailure> failed = pumpAnswer(stream, reader, in_, false, deadline_)) {
      const ErrorCode code = failed->error.code;
      if (unwanted && code == ErrorCode::resourceExhausted) {
        answer.declined = true;  // too long to be worth reading: as if never asked for
        return answer;
      }
      if (code == ErrorCode::resourceExhausted || code == ErrorCode::deadlineExceeded ||
          code == ErrorCode::cancelled)
        return std::unexpected(failed->error);
      answer.body = std::move(sink.body());
      answer.readError = std::move(failed->error);
      return answer;
    }
    answer.body = std::move(sink.body());
    if (reader.keep_alive() && in_.empty()) transport_.pool->give(key, std::move(connection));
    return answer;
  }

  const Transport& transport_;
  const HttpRequest& request_;
  const Deadline& deadline_;
  Inbound in_;
};

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const Deadline& deadline) {
  if (buffer_.empty()) buffer_.resize(kReadBytes);
  const std::string what = request.method + " \"" + redactedUrl(request.url) + "\": ";
  if (deadline.abandoned()) return fail(ErrorCode::cancelled, what + "not sent: the requester has gone");
  if (deadline.limited() && deadline.remaining() < kTooLittleTime)
    return fail(ErrorCode::deadlineExceeded, what + "not sent: the deadline has passed");
  Result<Url> first = parseUrl(request.url);
  if (!first) return fail(first.error().code, what + first.error().message);
  if (!isHttpScheme(first->scheme))
    return fail(ErrorCode::invalidArgument, what + "scheme \"" + first->scheme + "\" is not supported");
  const Url origin = *first;
  Hop hop{.method = request.method,
          .url = std::move(*first),
          .headers = &request.headers,
          .sendBody = request.method != "GET"};
  Transfer transfer(*transport_, request, deadline, buffer_);
  Result<Exchange> answer = transfer.exchange(hop);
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
    Result<Url>& next = *answer->next;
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
    hop.dropCredentials = hop.dropCredentials || !sameOrigin(origin, *next);
    hop.url = std::move(*next);
    if (!isHttpScheme(hop.url.scheme))
      return fail(ErrorCode::invalidArgument, what + "scheme \"" + hop.url.scheme + "\" is not supported");
    answer = transfer.exchange(hop);
  }
}

}  // namespace sfprom::net

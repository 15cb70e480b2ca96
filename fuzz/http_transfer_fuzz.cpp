// The client's whole transfer against scripted servers: every connection answers with bytes from
// the input, in pieces of a chosen size, then closes or stalls. Whatever they say, the call ends
// with an answer or an error, having read each connection at most twice past its last byte, dialled
// at most once per redirect followed, and kept the body within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "support/scripted_peer.h"

namespace {

// Separates the answers of successive connections in the input.
constexpr std::string_view kNextConnection = "\n~~\n";

bool onlyOk(long status) { return status == 200; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom;
  using testing::ScriptedPeer;
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t piece = std::size_t{data[1]} % 64 + 1;
  const std::size_t limit = std::size_t{data[2]} * 16;
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);

  std::deque<std::string> answers;
  for (;;) {
    std::size_t cut = rest.find(kNextConnection);
    answers.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + kNextConnection.size());
  }
  const std::size_t connections = answers.size();
  testing::ScriptedTransport peers(std::move(answers), piece,
                                   (flags & 1) != 0 ? ScriptedPeer::Then::stall : ScriptedPeer::Then::close);
  net::HttpClient client(peers.transport());
  Result<net::HttpRequest> request = net::newHttpRequest(
      (flags & 2) != 0 ? "POST" : "GET", "https://org.example/services/data/v51.0/query?q=x",
      {{"Authorization", "Bearer t"}}, (flags & 2) != 0 ? "body" : "");
  if (!request) std::abort();
  if ((flags & 4) != 0) request->wantsBody = onlyOk;
  request->sameOriginRedirectsOnly = (flags & 8) != 0;
  request->maxBodyBytes = limit;

  Result<net::HttpResponse> response = client.send(*request, Deadline());

  const testing::PeerCounts& counts = peers.counts();
  if (counts.dials > 11) std::abort();  // the first request and ten redirects
  // Every read moved at least one byte, except those that found a connection's end: the one that
  // ended an answer and the one that found no next answer there.
  if (counts.reads > counts.bytesScripted + 2 * counts.dials) std::abort();
  if (response && response->body.size() > limit) std::abort();
  (void)connections;
  return 0;
}

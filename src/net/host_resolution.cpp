#include "net/host_resolution.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace sfprom::net {

namespace {

using Clock = Deadline::Clock;

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  std::vector<Address> addresses;
};

int lookUp(const std::string& host, std::uint16_t port, int flags, std::vector<Address>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) return status;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    Address address;
    std::memcpy(&address.storage, entry->ai_addr,
                std::min<std::size_t>(entry->ai_addrlen, sizeof address.storage));
    address.length = entry->ai_addrlen;
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out.empty() ? EAI_NONAME : 0;
}

}  // namespace

Result<std::vector<Address>> resolveHost(const std::string& host, std::uint16_t port,
                                         const Deadline& deadline) {
  std::vector<Address> addresses;
  if (lookUp(host, port, AI_NUMERICHOST, addresses) == 0) return addresses;
  addresses.clear();

  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, port] {
      std::vector<Address> found;
      int status = lookUp(host, port, 0, found);
      std::lock_guard lock(lookup->mutex);
      lookup->status = status;
      lookup->addresses = std::move(found);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return fail(ErrorCode::resourceExhausted, "resolve \"" + host + "\": no thread for the lookup");
  }
  std::unique_lock lock(lookup->mutex);
  while (!lookup->finished) {
    if (Status go = checkDeadline(deadline, "resolve \"" + host + "\""); !go)
      return std::unexpected(go.error());
    auto step = std::min<Clock::duration>(std::chrono::seconds(1), deadline.remaining());
    lookup->done.wait_for(lock, step);
  }
  if (lookup->status != 0)
    return fail(ErrorCode::unavailable,
                "could not resolve host \"" + host + "\": " + gai_strerror(lookup->status));
  return std::move(lookup->addresses);
}

std::uint16_t addressPort(const Address& address) {
  return ntohs(address.storage.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port
                   : reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
}

std::string addressText(const Address& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.storage.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr, text, sizeof text);
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr, text, sizeof text);
  return text;
}

}  // namespace sfprom::net

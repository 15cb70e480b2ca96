// Name lookups that a deadline can cut short: an address is read at once; a name is looked up on a
// helper thread that the caller waits for in steps of at most a second, leaving it behind (to end
// by itself) when the deadline passes or the requester goes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"

namespace sfprom::net {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The addresses of host (a name or an address literal) for TCP port `port`, in the order the system
// resolver gives them.
[[nodiscard]] Result<std::vector<Address>> resolveHost(const std::string& host, std::uint16_t port,
                                                       const Deadline& deadline);

// The TCP port an address names.
[[nodiscard]] std::uint16_t addressPort(const Address& address);

// "127.0.0.1", "::1": an address as text, for messages.
[[nodiscard]] std::string addressText(const Address& address);

}  // namespace sfprom::net

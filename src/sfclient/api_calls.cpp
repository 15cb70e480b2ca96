#include "sfclient/api_calls.h"

#include <atomic>

namespace sfprom::sfclient {

namespace {

// The process's counts: the org it calls sees one process, whatever session made a call.
std::array<std::atomic<std::uint64_t>, kApiCallKinds>& counts() {
  static std::array<std::atomic<std::uint64_t>, kApiCallKinds> calls{};
  return calls;
}

}  // namespace

std::string_view apiCallKindName(ApiCallKind kind) {
  switch (kind) {
    case ApiCallKind::login:
      return "login";
    case ApiCallKind::token:
      return "token";
    case ApiCallKind::query:
      return "query";
    case ApiCallKind::composite:
      return "composite";
    case ApiCallKind::limits:
      return "limits";
  }
  return "query";
}

void countApiCall(ApiCallKind kind) {
  counts()[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}

std::array<std::uint64_t, kApiCallKinds> apiCallCounts() {
  std::array<std::uint64_t, kApiCallKinds> out{};
  for (std::size_t i = 0; i < kApiCallKinds; ++i) out[i] = counts()[i].load(std::memory_order_relaxed);
  return out;
}

}  // namespace sfprom::sfclient

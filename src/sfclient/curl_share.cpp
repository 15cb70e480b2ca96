#include "sfclient/curl_share.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace sfprom::sfclient {

namespace {

// libcurl asks for one lock per kind of shared data (and one for the share's own bookkeeping); a
// mutex per kind lets a DNS lookup proceed while another thread takes a pooled connection.
std::array<std::mutex, CURL_LOCK_DATA_LAST>& shareLocks() {
  static std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  return locks;
}

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks()[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks()[data].unlock(); }

CURLSH* makeShare() {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) std::abort();
  shareLocks();  // constructed before the share can call into it
  CURLSH* share = curl_share_init();
  if (share == nullptr) std::abort();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

}  // namespace

CURLSH* processCurlShare() {
  static CURLSH* const share = makeShare();
  return share;
}

}  // namespace sfprom::sfclient

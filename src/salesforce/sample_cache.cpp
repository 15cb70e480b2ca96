#include "salesforce/sample_cache.h"

#include <utility>

namespace sfprom::salesforce {

SampleCache::Turn SampleCache::take() {
  std::lock_guard lock(mutex_);
  const bool fresh = storedAt_ && clock_.now() - *storedAt_ < interval_;
  if (!fresh && !refreshing_) {
    refreshing_ = true;
    return Turn{true, {}, {}};
  }
  return Turn{false, samples_, report_};
}

bool SampleCache::takeEarly() {
  std::lock_guard lock(mutex_);
  if (refreshing_ || !storedAt_ || clock_.now() - *storedAt_ < interval_ / 2) return false;
  refreshing_ = true;
  return true;
}

void SampleCache::store(std::vector<metrics::Sample> samples, CollectionReport::Query report) {
  std::lock_guard lock(mutex_);
  refreshing_ = false;
  storedAt_ = clock_.now();
  samples_ = std::move(samples);
  report_ = report;
}

void SampleCache::drop() {
  std::lock_guard lock(mutex_);
  refreshing_ = false;
  storedAt_.reset();
  samples_.clear();
  report_ = CollectionReport::Query{};
}

}  // namespace sfprom::salesforce

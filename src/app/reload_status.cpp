#include "app/reload_status.h"

#include <utility>

namespace sfprom::app {

ReloadStatus::ReloadStatus(double loadedAt)
    : successful_(metrics::newDesc("sfprom_config_last_reload_successful",
                                   "Whether the last load of the configuration files put them in force.",
                                   {})),
      lastSuccess_(metrics::newDesc(
          "sfprom_config_last_reload_success_timestamp_seconds",
          "Unix time of the last load of the configuration files that put them in force.", {})),
      lastSuccessAt_(loadedAt) {}

void ReloadStatus::succeeded(double at) {
  std::lock_guard lock(mutex_);
  lastSucceeded_ = true;
  lastSuccessAt_ = at;
}

void ReloadStatus::failed() {
  std::lock_guard lock(mutex_);
  lastSucceeded_ = false;
}

void ReloadStatus::describe(metrics::Sink<metrics::DescPtr>& sink) const {
  sink.yield(successful_);
  sink.yield(lastSuccess_);
}

void ReloadStatus::collect(metrics::Sink<metrics::Sample>& sink, const Deadline&) const {
  double successful = 0;
  double lastSuccessAt = 0;
  {
    std::lock_guard lock(mutex_);
    successful = lastSucceeded_ ? 1 : 0;
    lastSuccessAt = lastSuccessAt_;
  }
  for (auto [desc, value] : {std::pair{&successful_, successful}, std::pair{&lastSuccess_, lastSuccessAt}})
    if (auto sample = metrics::newConstSample(*desc, metrics::MetricType::gauge, value))
      sink.yield(std::move(*sample));
}

}  // namespace sfprom::app

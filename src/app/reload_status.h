// How the loads of the configuration files went, as self-metrics, so that a reload that kept the old
// configuration can be alerted on:
//   sfprom_config_last_reload_successful                 1 when the last load put the files in force
//                                                        (the start's counting), else 0
//   sfprom_config_last_reload_success_timestamp_seconds  the Unix time of the last load that did
// Both gauges without labels.
#pragma once

#include <mutex>

#include "metrics/collector.h"

namespace sfprom::app {

// Safe to use from several threads at once.
class ReloadStatus final : public metrics::Collector {
 public:
  // loadedAt: the Unix time of the start's load.
  explicit ReloadStatus(double loadedAt);

  void succeeded(double at);
  void failed();

  void describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  void collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const override;

 private:
  const metrics::DescPtr successful_, lastSuccess_;
  mutable std::mutex mutex_;
  bool lastSucceeded_ = true;
  double lastSuccessAt_;
};

}  // namespace sfprom::app

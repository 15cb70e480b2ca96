#include "app/build_info.h"

#include <string>
#include <utility>

#include "revision.h"

namespace sfprom::app {

namespace {

class BuildInfoCollector final : public metrics::Collector {
 public:
  void describe(metrics::Sink<metrics::DescPtr>& sink) const override { sink.yield(desc_); }

  void collect(metrics::Sink<metrics::Sample>& sink, const Deadline&) const override {
    if (auto sample = metrics::newConstSample(desc_, metrics::MetricType::gauge, 1))
      sink.yield(std::move(*sample));
  }

 private:
  const metrics::DescPtr desc_ =
      metrics::newDesc("sfprom_build_info", "Version and commit of this sfprom; always 1.", {},
                       {{"version", std::string(version())}, {"revision", std::string(revision())}});
};

}  // namespace

std::string_view version() { return SFPROM_VERSION; }

std::string_view revision() { return SFPROM_REVISION; }

std::shared_ptr<const metrics::Collector> newBuildInfoCollector() {
  return std::make_shared<const BuildInfoCollector>();
}

}  // namespace sfprom::app

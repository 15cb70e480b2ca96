// One collection shared by the scrapes that arrive close together: a collector whose work is dear
// (a Salesforce collection spends the org's API requests) runs at most once per interval.
//
// A scrape within minInterval of the end of the last collection gets that collection's samples. A
// scrape that finds a collection running waits for it, within its own deadline, and gets its
// samples; one whose deadline passes first gets the last completed collection's (or nothing). Any
// other scrape runs a new collection, with its deadline's time limit but not its requester: the
// collection serves everyone who waits for it, so the first scrape leaving does not cut it short.
//
// Each answer ends with one more sample, timestampDesc (a gauge without labels): the Unix time at
// which the samples served were collected.
//
// The interval is measured on the clock handed in, which outlives the collection; a scrape waits for
// another's collection on its deadline's clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "metrics/collector.h"

namespace sfprom::metrics {

class SharedCollection final : public Collector {
 public:
  SharedCollection(std::shared_ptr<const Collector> inner, std::chrono::milliseconds minInterval,
                   DescPtr timestampDesc, const Clock& clock = steadyClock());

  // inner's descriptors, then timestampDesc.
  void describe(Sink<DescPtr>& sink) const override;
  void collect(Sink<Sample>& sink, const Deadline& deadline) const override;
  // It may wait for a collection another scrape runs.
  [[nodiscard]] bool waits() const override { return true; }

 private:
  struct Collected {
    std::vector<Sample> samples;
    Clock::TimePoint finished;
    double unixTime = 0;
  };
  std::shared_ptr<const Collected> run(const Deadline& deadline) const;

  const std::shared_ptr<const Collector> inner_;
  const std::chrono::milliseconds minInterval_;
  const DescPtr timestampDesc_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any done_;
  mutable std::shared_ptr<const Collected> last_;  // the last completed collection
  mutable bool running_ = false;
};

}  // namespace sfprom::metrics

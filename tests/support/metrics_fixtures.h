// Test support for the metrics machinery: collectors that yield fixed samples (at once, or from a
// thread of their own through the gathering's queue), sample builders,
// and readers of compressed and protocol-buffer bodies.
#pragma once

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "metrics.pb.h"
#include "metrics/collector.h"

namespace sfprom::testing {

using metrics::Collector;
using metrics::DescPtr;
using metrics::MetricType;
using metrics::Sample;
using metrics::Sink;

// A counter, gauge or untyped sample; the test fails when the sample cannot be built.
inline Sample sampleOf(const DescPtr& desc, MetricType type, double value,
                       std::vector<std::string> labelValues = {}) {
  auto sample = metrics::newConstSample(desc, type, value, std::move(labelValues));
  EXPECT_TRUE(sample.has_value()) << (sample ? "" : sample.error().message);
  return sample ? std::move(*sample) : Sample{desc, type, value, {}};
}

// Describes descs and yields a copy of each of samples at every collect.
class FixedCollector final : public Collector {
 public:
  FixedCollector(std::vector<DescPtr> descs, std::vector<Sample> samples)
      : descs_(std::move(descs)), samples_(std::move(samples)) {}

  void describe(Sink<DescPtr>& sink) const override {
    for (const auto& desc : descs_) sink.yield(desc);
  }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    for (const auto& sample : samples_) sink.yield(sample);
  }

 private:
  std::vector<DescPtr> descs_;
  std::vector<Sample> samples_;
};

inline std::shared_ptr<const Collector> fixedCollector(std::vector<DescPtr> descs,
                                                       std::vector<Sample> samples) {
  return std::make_shared<FixedCollector>(std::move(descs), std::move(samples));
}

// Keeps every sample yielded to it.
class SampleList final : public Sink<Sample> {
 public:
  void yield(Sample sample) override { samples.push_back(std::move(sample)); }
  std::vector<Sample> samples;
};

// A counter, gauge or untyped sample as one line: name{label="value",...} value, the labels in the
// sample's order (by name), the value in the exposition's number form.
inline std::string sampleLine(const Sample& sample) {
  std::string line = sample.desc->name;
  if (!sample.labels.empty()) {
    line += '{';
    for (const auto& pair : sample.labels)
      line.append(pair.first).append("=\"").append(pair.second).append("\",");
    line.back() = '}';
  }
  line += ' ';
  appendNumber(line, sample.value);
  return line;
}

inline std::vector<std::string> sampleLines(const std::vector<Sample>& samples) {
  std::vector<std::string> lines;
  for (const Sample& sample : samples) lines.push_back(sampleLine(sample));
  return lines;
}

// How many samples the gatherings have taken from the collectors that count into it.
class TakenCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // The count once it is at least want (or after a bound that only a broken gathering reaches).
  std::size_t awaitAtLeast(std::size_t want) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= want; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// Like FixedCollector, but it waits (so that a gathering runs it on a thread of its own and reads
// its samples through the queue) and counts into taken each sample once its yield has returned.
class WaitingCollector final : public Collector {
 public:
  WaitingCollector(std::vector<DescPtr> descs, std::vector<Sample> samples, TakenCount& taken)
      : descs_(std::move(descs)), samples_(std::move(samples)), taken_(taken) {}

  void describe(Sink<DescPtr>& sink) const override {
    for (const auto& desc : descs_) sink.yield(desc);
  }
  [[nodiscard]] bool waits() const override { return true; }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    for (const auto& sample : samples_) {
      sink.yield(sample);
      taken_.add();
    }
  }

 private:
  std::vector<DescPtr> descs_;
  std::vector<Sample> samples_;
  TakenCount& taken_;
};

// The content of a whole gzip stream; the test fails when it is not one.
inline std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip trailer";
  inflateEnd(&stream);
  return out;
}

// Length-delimited MetricFamily messages, read to the end; the test fails on a malformed one.
inline std::vector<io::prometheus::client::MetricFamily> decodeDelimited(const std::string& bytes) {
  google::protobuf::io::ArrayInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  std::vector<io::prometheus::client::MetricFamily> families;
  for (;;) {
    io::prometheus::client::MetricFamily family;
    bool cleanEnd = false;
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&family, &input, &cleanEnd)) {
      EXPECT_TRUE(cleanEnd) << "malformed message after " << families.size();
      return families;
    }
    families.push_back(std::move(family));
  }
}

}  // namespace sfprom::testing

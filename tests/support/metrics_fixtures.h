// Test support for the metrics machinery: collectors that yield fixed samples, sample builders,
// and readers of compressed and protocol-buffer bodies.
#pragma once

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

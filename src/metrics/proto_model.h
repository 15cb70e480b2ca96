// Samples and families as messages of the io.prometheus.client data model: the form the protocol-
// buffer expositions write, and the form in which gathering errors show the sample they are about.
#pragma once

#include <string>

#include "metrics.pb.h"
#include "metrics/family.h"

namespace sfprom::metrics {

// The sample's label pairs and its value (under the field its type names), without timestamp.
[[nodiscard]] io::prometheus::client::Metric toProto(const Sample& sample);
[[nodiscard]] io::prometheus::client::MetricFamily toProto(const Family& family);
// The same into an empty message, which may live on an arena.
void fillProto(io::prometheus::client::MetricFamily& message, const Family& family);

// The protocol-buffer text form on one line ("label { name: \"a\" value: \"b\" } counter { value: 3 }"),
// with no trailing space; UTF-8 text is kept as it is.
[[nodiscard]] std::string oneLineText(const google::protobuf::Message& message);
// The multi-line protocol-buffer text form, each field on a line of its own ending in a line feed.
[[nodiscard]] std::string multiLineText(const google::protobuf::Message& message);

}  // namespace sfprom::metrics

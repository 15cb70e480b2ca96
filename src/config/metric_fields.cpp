#include "config/metric_fields.h"

#include "config/select_list.h"

namespace sfprom::config {

namespace {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string notYielded(std::string_view what, const SelectList& list) {
  return std::string(what) + " is not in the query's SELECT list (it yields: " + columnsText(list) + ")";
}

}  // namespace

std::optional<FieldProblem> checkMetricFields(const MetricConfig& metric, bool valueWritten) {
  using Place = FieldProblem::Place;
  const SelectList list = readSelectList(metric.query);
  const bool totalSize = publishesTotalSize(metric);
  if (list.kind == SelectList::Kind::countOnly && !totalSize)
    return FieldProblem{valueWritten ? Place::value : Place::query, 0,
                        "a SELECT COUNT() query answers with its count alone, in totalSize: set \"value: "
                        "totalSize\""};
  if (totalSize && !metric.labels.empty())
    return FieldProblem{Place::labels, 0,
                        "\"value: totalSize\" publishes one sample for the whole answer: \"labels\" must be "
                        "empty"};
  for (std::size_t i = 0; i < metric.labels.size(); ++i)
    if (!yieldsField(list, metric.labels[i].field))
      return FieldProblem{Place::label, i,
                          "label " + inQuotes(metric.labels[i].name) + ": " +
                              notYielded("field " + inQuotes(metric.labels[i].field), list)};
  if (totalSize || (!valueWritten && list.kind != SelectList::Kind::aggregate) ||
      yieldsField(list, metric.valueField))
    return std::nullopt;
  if (valueWritten)
    return FieldProblem{Place::value, 0, notYielded("value field " + inQuotes(metric.valueField), list)};
  return FieldProblem{Place::query, 0,
                      notYielded("the default value field " + inQuotes(metric.valueField), list) +
                          ": name the value field with \"value\""};
}

}  // namespace sfprom::config

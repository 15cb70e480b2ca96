#include "salesforce/diagnostic_handler.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "salesforce/client_log.h"
#include "sfclient/query.h"
#include "value/value_text.h"

namespace sfprom::salesforce {

namespace {

// The member at the dotted path, or null when the row lacks it.
Value* memberAt(ValueMap& row, std::string_view path) {
  ValueMap* map = &row;
  for (;;) {
    std::size_t dot = path.find('.');
    auto member = map->find(path.substr(0, dot));
    if (member == map->end()) return nullptr;
    if (dot == std::string_view::npos) return &member->second;
    map = std::get_if<ValueMap>(&member->second.data);
    if (map == nullptr) return nullptr;
    path.remove_prefix(dot + 1);
  }
}

// Text fields that a label of metric renames, shown renamed as the samples show them.
void rename(const config::MetricConfig& metric, ValueMap& row) {
  for (const config::LabelConfig& label : metric.labels) {
    if (label.rename.empty()) continue;
    Value* value = memberAt(row, label.field);
    const std::string* text = value ? value->text() : nullptr;
    if (text == nullptr) continue;
    if (auto renamed = label.rename.find(*text); renamed != label.rename.end())
      *value = Value(renamed->second);
  }
}

std::vector<sfclient::SalesforceRecord> queryRows(SessionSource& sessions, const Deadline& deadline,
                                                  const config::MetricConfig& metric) {
  auto session = sessions.open(deadline);
  if (!session) return {};
  auto page =
      callWithRenewal(session, sessions, [&](const std::shared_ptr<sfclient::SalesforceSession>& current) {
        return sfclient::soqlQuery(current, metric.query);
      });
  if (!page) {
    logMetricFailure(metric, page.error());
    return {};
  }
  for (auto& row : page->records) rename(metric, row);
  return std::move(page->records);
}

void dump(const std::vector<sfclient::SalesforceRecord>& rows) {
  writeStdout(std::to_string(rows.size()) + "\n");
  std::string text = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) text += ' ';
    appendValueText(text, rows[i]);
  }
  text += "]\n";
  writeStdout(text);
}

}  // namespace

http::Handler newDiagnosticHandler(std::shared_ptr<SessionSource> sessions, config::MetricConfig metric,
                                   std::chrono::milliseconds timeout) {
  return [sessions = std::move(sessions), metric = std::move(metric), timeout](http::ResponseWriter& w,
                                                                               const http::Request& r) {
    dump(queryRows(*sessions, Deadline::after(timeout, r.clientGone), metric));
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.writeHeader(404);
    (void)w.write("\n");
  };
}

}  // namespace sfprom::salesforce

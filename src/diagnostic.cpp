#include "diagnostic.h"

#include <string>

#include "log.h"
#include "salesforce.h"
#include "settings.h"
#include "value/value_text.h"

namespace sfprom {

void testHandler(http::ResponseWriter& w, const http::Request&) {
  const Settings& s = settings();
  auto session = sfLogin(s.sfURL, s.sfClientID, s.sfAPIVersion, s.sfUser, s.sfPassword, s.sfSecurityToken);
  auto cases = CountSFCases(session);

  writeStdout(std::to_string(cases.size()) + "\n");
  std::string dump = "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    if (i) dump += ' ';
    appendValueText(dump, cases[i]);
  }
  dump += "]\n";
  writeStdout(dump);

  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("\n");
}

}  // namespace sfprom

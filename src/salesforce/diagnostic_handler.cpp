#include "salesforce/diagnostic_handler.h"

#include <string>

#include "base/log.h"
#include "salesforce/login.h"
#include "salesforce/queries.h"
#include "value/value_text.h"

namespace sfprom::salesforce {

namespace {

void dumpCases(const LoginSettings& login) {
  auto session = logIn(login);
  auto cases = countCases(session);

  writeStdout(std::to_string(cases.size()) + "\n");
  std::string dump = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i) dump += ' ';
    appendValueText(dump, cases[i]);
  }
  dump += "]\n";
  writeStdout(dump);
}

}  // namespace

http::Handler newDiagnosticHandler(LoginSettings login) {
  return [login = std::move(login)](http::ResponseWriter& w, const http::Request&) {
    dumpCases(login);
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.writeHeader(404);
    (void)w.write("\n");
  };
}

}  // namespace sfprom::salesforce

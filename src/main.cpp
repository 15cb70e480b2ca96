#include "log.h"
#include "settings.h"

int main() {
  const sfprom::Settings& settings = sfprom::loadSettings();
  sfprom::logLine("Server start and listen on port", settings.port, "...");
  return 0;
}

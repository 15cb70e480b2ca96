// Temporary stand-in until the gathering lands.
#include "metrics/registry.h"

#include <unistd.h>

#include <cstdlib>

namespace sfprom::metrics {

Status Registry::Register(std::shared_ptr<const Collector>) { return {}; }
Registry::Gathered Registry::Gather() const { return {}; }

Registry& defaultRegistry() {
  static Registry registry;
  return registry;
}

void mustRegister(Registry& registry, std::vector<std::shared_ptr<const Collector>> collectors) {
  for (auto& c : collectors)
    if (auto s = registry.Register(std::move(c)); !s) {
      std::string text = s.error().message + "\n";
      (void)!::write(STDERR_FILENO, text.data(), text.size());
      std::_Exit(2);
    }
}

}  // namespace sfprom::metrics

#include "envfile/env_file.h"

namespace sfprom {

Status loadEnvFile(const std::filesystem::path&) { return fail("not implemented"); }
Status loadEnvFile() { return loadEnvFile(".env"); }

}  // namespace sfprom

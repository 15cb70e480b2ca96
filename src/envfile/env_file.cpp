#include "envfile/env_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "envfile/export.h"
#include "envfile/parser.h"

namespace sfprom {

namespace {

Error systemError(const char* what, const std::filesystem::path& path) {
  return Error{std::string(what) + " " + path.string() + ": " + std::system_category().message(errno)};
}

// Closes the file on every path out, so that it is closed before anything is exported.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file: no line is looked at until every byte is in.
Result<std::string> readWholeFile(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(systemError("open", path));
  std::string bytes;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", path));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Status loadEnvFile(const std::filesystem::path& path) {
  Result<std::string> bytes = readWholeFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  Result<envfile::Entries> entries = envfile::parseEnvFile(*bytes);
  if (!entries) return std::unexpected(entries.error());
  envfile::exportEntries(*entries);
  return {};
}

Status loadEnvFile() { return loadEnvFile(".env"); }

}  // namespace sfprom

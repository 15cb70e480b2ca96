#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sfprom {

namespace {

Error systemError(const char* operation, const std::filesystem::path& path, int err) {
  ErrorCode code = err == EMFILE || err == ENFILE || err == ENOMEM ? ErrorCode::resourceExhausted
                                                                   : ErrorCode::invalidArgument;
  return Error{code,
               std::string(operation) + " " + path.string() + ": " + std::generic_category().message(err)};
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

Result<std::string> readToEnd(const FileDescriptor& fd, const std::filesystem::path& path,
                              std::size_t maxBytes) {
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", path, errno));
    }
    if (static_cast<std::size_t>(n) > maxBytes - content.size())
      return fail(ErrorCode::resourceExhausted,
                  "read " + path.string() + ": larger than " + std::to_string(maxBytes) + " bytes");
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(systemError("open", path, errno));
  return readToEnd(fd, path, maxBytes);
}

Result<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; a regular file reads the same.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(systemError("open", path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(systemError("stat", path, errno));
  if (!S_ISREG(info.st_mode))
    return fail(ErrorCode::invalidArgument, "open " + path.string() + ": not a regular file");
  return readToEnd(fd, path, maxBytes);
}

Result<std::size_t> countEntries(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  std::size_t count = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++count;
  if (ec) return fail(ErrorCode::invalidArgument, dir.string() + ": " + ec.message());
  return count;
}

}  // namespace sfprom

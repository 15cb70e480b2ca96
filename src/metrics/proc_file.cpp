/*
 * Reads files and counts directory entries, turning a failed system call into an error text that
 * begins with the path. A file is read piece by piece until read gives 0, while a guard owns its
 * descriptor.
 */
#include "metrics/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sfprom::metrics {

namespace {
constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

std::string describe(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::generic_category().message(err);
}

// Closes the descriptor on every path out of readWholeFile.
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
}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(describe(path, errno));

  std::string content;
  char buffer[4096];
  // The size is checked before each read: a file of exactly 1 MiB still gets the read that finds
  // its end, one byte more leaves the loop and fails.
  while (content.size() <= kMaxFileSize) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      // A signal came before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      return fail(describe(path, errno));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return fail(path.string() + ": larger than " + std::to_string(kMaxFileSize) + " bytes");
}

Result<std::size_t> countEntries(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  std::size_t count = 0;
  // A failed open or increment sets ec and ends the loop; the check below then keeps a partial
  // count from being returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++count;
  if (ec) return fail(dir.string() + ": " + ec.message());
  return count;
}

}  // namespace sfprom::metrics

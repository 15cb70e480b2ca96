// Reading files whole, and the descriptor that closes itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace sfprom {

// Owns one open file descriptor and closes it on every path out of its scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The whole content of the file at path, read to its end rather than by its reported size (proc
// files report 0 and are generated as they are read). Fails when the file cannot be opened or read
// ("open <path>: <reason>", "read <path>: <reason>"), or holds more than maxBytes bytes
// (resource exhausted).
[[nodiscard]] Result<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes);

// The same for a file that must be a regular one: a FIFO, a device or a directory fails (invalid
// argument) without being read, and opening never waits for a writer.
[[nodiscard]] Result<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// The number of entries of the directory at dir, "." and ".." not counted. Fails when the directory
// cannot be listed to its end.
[[nodiscard]] Result<std::size_t> countEntries(const std::filesystem::path& dir);

}  // namespace sfprom

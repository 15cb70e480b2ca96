// Test support: the log entries a piece of code writes, read back.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace sfprom::testing {

// Log entries written to standard error while it lives, without their date and time.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture (once) and returns the messages.
  std::vector<std::string> messages() {
    restore();
    return messages_;
  }

 private:
  void restore() {
    if (file_ == nullptr) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::rewind(file_);
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      messages_.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
      line.clear();
    }
    std::fclose(file_);
    file_ = nullptr;
  }

  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::vector<std::string> messages_;
};

}  // namespace sfprom::testing

// Test support for the Salesforce client: the stand-in org and the forward proxy as child
// processes, their control channel, captured log lines, and scoped environment variables.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/stderr_capture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace sfprom::testing {

inline std::filesystem::path repoRoot() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// No line may hold any of the secrets (credentials, session ids); empty secrets are skipped.
inline void expectNoSecretIn(const std::vector<std::string>& lines, const std::vector<std::string>& secrets) {
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) {
      if (!secret.empty()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << "secret in log line: " << line;
      }
    }
  }
}

// Sets (or, with nullopt, removes) one environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// No proxy and the system's roots, whatever the environment running the tests says.
class CleanNetworkEnv {
 public:
  CleanNetworkEnv() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"})
      vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// A child process whose standard output the test reads line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      close(out_);
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~Child() {
    stop();
    close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output, waiting at most timeout for it; nullopt at its end or on time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{out_, POLLIN, 0};
      if (left.count() < 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Ends the process (SIGTERM) and reaps it.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// The URL that a child announced as "<what> listening on <url>".
inline std::string announcedUrl(Child& child) {
  std::optional<std::string> line = child.readLine();
  if (!line) throw std::runtime_error("the child process did not announce its address");
  size_t at = line->rfind(" on ");
  if (at == std::string::npos) throw std::runtime_error("unexpected announcement: " + *line);
  return line->substr(at + 4);
}

// A plain request to the stand-in's control endpoint, on a handle of its own: no proxy, no pool.
inline std::string controlRequest(const std::string& url, const std::string& caFile,
                                  const std::string* postBody) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  std::string answer;
  auto collect = +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  };
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  if (!caFile.empty()) curl_easy_setopt(handle.get(), CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &answer);
  if (postBody != nullptr) curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, postBody->c_str());
  if (curl_easy_perform(handle.get()) != CURLE_OK) throw std::runtime_error("control request failed: " + url);
  return answer;
}

// The stand-in Salesforce org (tests/stand_in/org.py) as a child process on a free loopback port.
class StandIn {
 public:
  struct Options {
    std::string dataJson = R"({"cases": [], "orders": []})";
    bool tls = false;
  };

  StandIn() : StandIn(Options{}) {}
  explicit StandIn(Options options) {
    std::ofstream(dir_.path() / "data.json") << options.dataJson;
    std::vector<std::string> argv{"python3",
                                  (repoRoot() / "tests/stand_in/org.py").string(),
                                  "--port",
                                  "0",
                                  "--exit-with-parent",
                                  "--data",
                                  (dir_.path() / "data.json").string()};
    if (options.tls) {
      argv.push_back("--tls-dir");
      argv.push_back((dir_.path() / "tls").string());
      caFile_ = (dir_.path() / "tls" / "ca.pem").string();
    }
    child_ = std::make_unique<Child>(argv);
    url_ = announcedUrl(*child_);
  }

  const std::string& url() const { return url_; }
  const std::string& caFile() const { return caFile_; }

  // behaviourJson as for POST /_stand_in/behaviour, e.g. {"login": {"status": 201}}.
  void setBehaviour(const std::string& behaviourJson) const {
    controlRequest(url_ + "/_stand_in/behaviour", caFile_, &behaviourJson);
  }
  // The recorded requests as JSON text.
  std::string requestsJson() const { return controlRequest(url_ + "/_stand_in/requests", caFile_, nullptr); }

  // Ends the process: its connections close and whatever hangs in it is released.
  void stop() { child_->stop(); }

 private:
  TempDir dir_;
  std::string caFile_;
  std::unique_ptr<Child> child_;
  std::string url_;
};

// The recording forward proxy (tests/stand_in/proxy.py) as a child process.
class Proxy {
 public:
  Proxy()
      : child_({"python3", (repoRoot() / "tests/stand_in/proxy.py").string(), "--port", "0",
                "--exit-with-parent"}) {
    url_ = announcedUrl(child_);
  }
  const std::string& url() const { return url_; }
  // The next "proxied ..." line, if one was printed. The proxy prints it before contacting the
  // target, so once a request through it has completed, its line is there.
  std::optional<std::string> nextUse() { return child_.readLine(std::chrono::milliseconds(0)); }

 private:
  Child child_;
  std::string url_;
};

}  // namespace sfprom::testing

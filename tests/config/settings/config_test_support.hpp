#pragma once
// Fixtures shared by the configuration tests: a temporary folder, environment variables set for
// one test and restored after it, the log lines of one target, and a file this thread may not read.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestrove::testing {

using test::TempDir;

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets and clears environment variables for the life of the guard; every variable it touched
// gets its earlier value (or absence) back.
class EnvGuard {
 public:
  EnvGuard() = default;
  explicit EnvGuard(std::initializer_list<const char*> cleared) {
    for (const char* name : cleared) unset(name);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Captures the events of one log target as "level|line" texts.
class LogCapture {
 public:
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%l|%v");
    spdlog::drop(target_);
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { spdlog::drop(target_); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto line : sink_->last_formatted()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Makes a file unreadable for the calling thread for the guard's life, as it is for a player who
// may not read it, root included: the file's mode becomes 000, and the thread's effective
// capabilities that override file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, which root
// holds) are lowered until the guard ends. Capabilities belong to each thread, so other threads of
// the test keep theirs. The file's mode is left as the test leaves it: a save may have replaced
// the file, and the new one's permissions are what the test looks at.
class UnreadableFile {
 public:
  explicit UnreadableFile(const std::string& path) {
    ::chmod(path.c_str(), 0);
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    lowered_ = true;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    reads_fail_ = fd < 0 && errno == EACCES;
    if (fd >= 0) ::close(fd);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;
  ~UnreadableFile() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  // Whether opening the file for reading now fails with "Permission denied".
  bool reads_fail() const { return reads_fail_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
  bool reads_fail_ = false;
};

}  // namespace kestrove::testing

#pragma once
// Collects the log events of one target while it lives ("message key=value ..." per line).

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace kestrove::test {

class LogCapture {
 public:
  explicit LogCapture(std::string target, std::size_t lines = 256)
      : target_(std::move(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(lines)) {
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::drop(target_);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(target_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "warning retrying ... attempt=1", oldest first.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& l : sink_->last_formatted()) out.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
    return out;
  }
  // The lines that start with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace kestrove::test

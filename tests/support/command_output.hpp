#pragma once
// What a shell command prints on its standard output, for tests that ask an X tool (xprop,
// xwininfo) about the test's own X server; empty when it cannot be run.

#include <cstdio>
#include <string>

namespace kestrove::test {

inline std::string command_output(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  ::pclose(p);
  return out;
}

}  // namespace kestrove::test

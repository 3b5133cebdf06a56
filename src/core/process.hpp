#pragma once
// Running a helper program to completion: the generators (an MP3 encoder) and the tests (sox,
// openssl) use it. No shell takes part: the arguments reach the program as they are.

#include <spawn.h>

#include <string>
#include <vector>

namespace kestrove::process {

// Attributes for posix_spawn that start the child with no signal blocked and SIGINT and SIGTERM
// at their default actions, whatever the starting thread has blocked: the client's threads block
// both while its window loop watches for them, and a child that inherited them blocked would
// ignore Ctrl-C and SIGTERM.
class DefaultSignalsSpawn {
 public:
  DefaultSignalsSpawn();
  ~DefaultSignalsSpawn();
  DefaultSignalsSpawn(const DefaultSignalsSpawn&) = delete;
  DefaultSignalsSpawn& operator=(const DefaultSignalsSpawn&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Runs argv[0], found on PATH, with standard output and error discarded, and waits for it. Its
// exit status; -1 when it could not be started or did not exit normally.
int run_quietly(const std::vector<std::string>& argv);

}  // namespace kestrove::process

#pragma once
// Running a helper program to completion: the generators (an MP3 encoder) and the tests (sox,
// openssl) use it. No shell takes part: the arguments reach the program as they are.

#include <string>
#include <vector>

namespace kestrove::process {

// Runs argv[0], found on PATH, with standard output and error discarded, and waits for it. Its
// exit status; -1 when it could not be started or did not exit normally.
int run_quietly(const std::vector<std::string>& argv);

}  // namespace kestrove::process

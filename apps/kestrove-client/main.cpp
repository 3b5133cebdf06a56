// The client program: the console logger, then the application until its window closes. A run
// that fails prints its error chain on standard error and ends with status 1.

#include <cstdio>

#include "client/app/run.hpp"

int main(int argc, char** argv) {
  kestrove::app::initialize_logging();
  const auto arguments = kestrove::app::program_arguments(argc, argv);
  return kestrove::app::exit_status(kestrove::app::run(arguments), stderr);
}

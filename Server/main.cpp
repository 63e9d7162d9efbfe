// The program entry: serves until stopped, then ends with status 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Server/Program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = kelvaro::runProgram(args);
  // Connection threads may still be running: end at once, without running static destructors
  // under their feet. Every log write has been flushed already.
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(status);
}

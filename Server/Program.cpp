// The program: its command line, the process set-up, the top-level report, and SIGINT taken by a
// waiting thread.
#include "Server/Program.h"

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Game/Failure.h"
#include "Game/GameLog.h"
#include "Game/Util.h"
#include "Server/Box.h"
#include "Server/HTTPListener.h"
#include "Server/HTTPResponse.h"
#include "Server/HTTPServer.h"
#include "Server/Server.h"
#include "Server/Settings.h"

namespace kelvaro {

ProgramArguments readArguments(const std::vector<std::string>& args) {
  ProgramArguments result;
  if (const auto timeout = safeIndex(args, 2)) {
    result.timeout = readOrError(msgBadTimeoutArgument, *timeout);
  }
  result.mapFile = safeIndex(args, 1);
  if (const auto port = safeIndex(args, 0)) {
    // Modulo 2^16 of the two's-complement value: -1 is 65535, 65536 is 0.
    result.port =
        static_cast<std::uint16_t>(static_cast<std::uint64_t>(readOrError(msgBadPortArgument, *port)));
  }
  return result;
}

DescriptorBudget descriptorBudget(std::uint64_t openFileLimit, std::size_t openAtStart) {
  constexpr std::size_t listeningSocket = 1;
  DescriptorBudget budget;
  budget.logPlaces = logPlacesFor(openFileLimit);
  budget.reserved = openAtStart + listeningSocket + mapDescriptorPlaces + sanitizerDescriptors;
  const std::uint64_t taken = budget.logPlaces + budget.reserved;
  const std::uint64_t left = openFileLimit > taken ? openFileLimit - taken : 0;
  if (left < minBudgetConnections) {
    throw std::runtime_error("the open-file limit of " + std::to_string(openFileLimit) + " leaves room for " +
                             std::to_string(left) + " connections, at least " +
                             std::to_string(minBudgetConnections) + " are needed (" +
                             std::to_string(budget.logPlaces) + " descriptors go to game logs, " +
                             std::to_string(budget.reserved) + " to other files)");
  }
  budget.connections =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, std::numeric_limits<std::size_t>::max()));
  return budget;
}

namespace {

// Fixes the allocator's thresholds: every allocation of bigAnswerBytes or more gets pages of its
// own, and every heap hands back a free top above the default trim threshold. Left to itself, the
// allocator raises both with the largest block it has freed, after which the per-thread heaps
// keep for good what the pages freed (a main page of 20,000 games lists a pointer for each, and a
// page below bigAnswerBytes is written whole): measured, 20 silent readers of such a page left the
// process 19 MiB above its earlier level without this, 3 MiB with it.
void keepBigAllocationsApart() {
  // The default policy stays when this fails.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bigAnswerBytes));
}

// Lets the process open as many files as its hard limit allows: every connection and every
// game log takes one.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // the old limit stays when this fails
  }
}

// The soft open-file limit; the largest value when there is none.
std::uint64_t openFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}

// How many descriptors the process has open, counted in /proc/self/fd (the one that lists it
// left out); the three standard streams when that cannot be listed.
std::size_t openDescriptors() {
  constexpr std::size_t standardStreams = 3;
  DIR* const listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    return standardStreams;
  }
  const std::string own = std::to_string(::dirfd(listing));
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const bool descriptor = entry->d_name[0] != '.' && own != entry->d_name;
    count += descriptor ? 1 : 0;
  }
  ::closedir(listing);
  return count;
}

}  // namespace

void setUpProcess() {
  raiseOpenFileLimit();
  keepBigAllocationsApart();
}

int runProgram(const std::vector<std::string>& args) {
  setUpProcess();

  // The outcome of the run: no failure when the server stopped, else what ended it. Filled by the
  // server thread or by the signal thread, whichever comes first; the other one then waits for
  // ever, which does not matter as the process ends.
  auto outcome = std::make_shared<Box<std::exception_ptr>>();

  // SIGINT is blocked in every thread (the mask is inherited) and taken by sigwait in a thread of
  // its own, so nothing runs in a signal handler.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  std::thread([interrupt, outcome] {
    int signal = 0;
    while (sigwait(&interrupt, &signal) != 0) {
    }
    outcome->put(std::make_exception_ptr(UserInterrupt{}));
  }).detach();

  std::thread([args, outcome] {
    std::exception_ptr failure;
    try {
      const ProgramArguments arguments = readArguments(args);
      // Set before the server opens anything: every descriptor it opens later is in the budget.
      const DescriptorBudget budget = descriptorBudget(openFileLimit(), openDescriptors());
      setOpenLogBound(budget.logPlaces);
      ServerLimits limits;
      limits.maxConnections = budget.connections;
      RequestHandler handler = initServer(arguments.mapFile, arguments.timeout);
      runServer(
          arguments.port, std::move(handler), [](std::uint16_t) {}, limits);
    } catch (...) {
      failure = std::current_exception();
    }
    outcome->put(failure);
  }).detach();

  if (const std::exception_ptr failure = outcome->take()) {
    try {
      logError(serverErrorMessage, failure);
    } catch (...) {
      // Standard error is gone; there is nobody left to tell.
    }
  }
  return 0;
}

}  // namespace kelvaro

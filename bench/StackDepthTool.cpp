// Measures how much stack one request needs in its connection thread, to size the threads'
// stacks (connectionStackBytes). Each request runs through processRequest on a thread whose
// stack is painted with a pattern beforehand; the deepest byte changed gives the depth. With the
// application built (Server/Server.h), the requests are the application's heaviest: pages with
// many games, long game records, both computer opponents on a board with two players; without
// it, a handler that has no pages. Runs in a scratch directory, since games write logs.
// Usage: stackdepthtool
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Server/HTTPConnection.h"
#include "Server/HTTPListener.h"
#include "Server/HTTPServer.h"

#if __has_include("Server/Server.h")
#include "Server/Server.h"
#define KELVARO_HAS_APPLICATION 1
#else
#define KELVARO_HAS_APPLICATION 0
#endif

namespace {

using namespace kelvaro;

constexpr std::size_t paintedBytes = 16 << 20;
constexpr unsigned char paint = 0xA5;

void* runWork(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return nullptr;
}

// The stack bytes `work` touched on a thread of its own (the thread's own records included).
std::size_t stackDepth(std::function<void()> work) {
  void* stack = ::mmap(nullptr, paintedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  std::memset(stack, paint, paintedBytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, paintedBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, runWork, &work) != 0) {
    std::perror("pthread_create");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // The stack grows down from the top: the first byte changed, from the bottom, is the deepest.
  const auto* bytes = static_cast<const unsigned char*>(stack);
  std::size_t untouched = 0;
  while (untouched < paintedBytes && bytes[untouched] == paint) {
    ++untouched;
  }
  ::munmap(stack, paintedBytes);
  return paintedBytes - untouched;
}

#if KELVARO_HAS_APPLICATION
// A board with both bases, a maze and treasures, as board text.
const std::string twoPlayerBoard =
    "200\n"
    "++........XX......99\n"
    "..XXXXXX..XX..XX....\n"
    "..XX..10..XX..XX..50\n"
    "..XX..XX......XX....\n"
    "......XXXXXXXXXX..XX\n"
    "XX..............XX..\n"
    "..40XXXXXX..XXXX....\n"
    "....XX......XX..20..\n"
    "..XXXX..XX..XX..XX..\n"
    "30......XX........--\n";

std::vector<std::string> requestTargets() {
  std::vector<std::string> targets = {"/", "/jsklient", "/jquery.min.js"};
  const char moves[] = {'P', 'D', 'L', 'N'};
  for (const std::string opponent : {"trivial", "simple"}) {
    targets.push_back("/nastav?mapa=" + encodeQueryValue(twoPlayerBoard) + "&protihrac=" + opponent);
    for (int game = 0; game < 20; ++game) {
      targets.push_back("/start");
    }
  }
  // Play the newest game to its end, then show it and the main page with all games.
  for (int move = 0; move < 120; ++move) {
    targets.push_back("/tah?id=40&pohyb=" + std::string(1, moves[(move / 3) % 4]));
  }
  targets.push_back("/hra?id=40");
  targets.push_back("/");
  targets.push_back("/nastav?mapa=&protihrac=x&timeout=y");
  return targets;
}
#endif

}  // namespace

int main() {
  const auto scratch =
      std::filesystem::temp_directory_path() / ("kelvaro-stack-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);

#if KELVARO_HAS_APPLICATION
  const RequestHandler handler = initServer(std::nullopt, 0);
  const std::vector<std::string> targets = requestTargets();
  const char* what = "the application";
#else
  const RequestHandler handler = [](const std::string&, const QueryParams&,
                                    const std::shared_ptr<StopVar>&) -> std::optional<Reply> {
    return std::nullopt;
  };
  const std::vector<std::string> targets = {"/nic?a=1&b=%C3%A1", "/jquery.min.js", "/%zz"};
  const char* what = "a handler without pages";
#endif

  const auto stopVar = std::make_shared<StopVar>();
  std::size_t deepest = 0;
  std::string deepestTarget;
  for (const auto& target : targets) {
    const std::size_t depth = stackDepth([&] {
      MemoryStream stream("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
      try {
        (void)processRequest(stream, stopVar, handler);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", target.substr(0, 60).c_str(), error.what());
      }
    });
    if (depth > deepest) {
      deepest = depth;
      deepestTarget = target;
    }
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(scratch);
  std::printf("%zu requests with %s; deepest stack %zu bytes (%.1f KiB), for GET %s\n", targets.size(), what,
              deepest, static_cast<double>(deepest) / 1024, deepestTarget.substr(0, 60).c_str());
  std::printf("connection threads get %zu KiB\n", connectionStackBytes / 1024);
}

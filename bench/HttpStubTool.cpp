// The HTTP server with an application that has no pages, for load tests of the server alone:
// every path but the front-end files is answered 404. Usage: httpstubtool PORT
#include <cstdio>
#include <cstdlib>

#include "Server/HTTPServer.h"
#include "Server/Program.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  kelvaro::setUpProcess();
  try {
    kelvaro::runServer(static_cast<std::uint16_t>(std::atoi(argv[1])),
                       [](const std::string&, const kelvaro::QueryParams&,
                          const std::shared_ptr<kelvaro::StopVar>&) -> std::optional<kelvaro::Reply> {
                         return std::nullopt;
                       });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "httpstubtool: %s\n", error.what());
    return 1;
  }
}

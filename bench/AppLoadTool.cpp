// Load generator for the application benchmark: bots that play whole games over real loopback
// connections (one request per connection, as the server serves them), and the probes for the
// main page and for memory. Every run is bounded in time or count; all traffic goes to 127.0.0.1.
//
// Usage:
//   apploadtool bots PORT SECONDS CONNECTIONS   each connection is a bot: "start", then "tah" with
//                                               random moves to the game's end, then the next game
//   apploadtool plain PORT SECONDS CONNECTIONS [TARGET]
//                                               the same request (by default a "tah") again and
//                                               again, for a server that answers anything (the
//                                               baseline)
//   apploadtool games PORT COUNT PARALLEL       plays COUNT whole games with PARALLEL bots, then ends
//   apploadtool starts PORT COUNT               starts COUNT games
//   apploadtool page PORT REPEATS               fetches the main page REPEATS times
// Prints one line of "name=value" figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
  int status = 0;  // 0 when the exchange failed
  std::string body;
};

// One GET request on a new connection, read until the server closes it.
Answer get(std::uint16_t port, const std::string& target) {
  Answer answer;
  int fd = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return answer;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      break;
    }
    const int error = errno;
    ::close(fd);
    fd = -1;
    if (error != EADDRNOTAVAIL && error != EAGAIN && error != ECONNREFUSED) {
      return answer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (fd < 0) {
    return answer;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return answer;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head = received.find("\r\n\r\n");
  if (received.size() < 12 || head == std::string::npos) {
    return answer;
  }
  answer.status = std::atoi(received.c_str() + 9);
  answer.body = received.substr(head + 4);
  return answer;
}

// Latencies in microseconds, kept per thread and merged at the end.
struct Samples {
  std::vector<std::uint32_t> micros;
  void add(Clock::duration d) {
    micros.push_back(
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
  }
};

double percentileMs(std::vector<std::uint32_t>& v, double p) {
  if (v.empty()) {
    return 0;
  }
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

// A small fast random number generator for the bots' moves.
struct XorShift {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

struct BotTotals {
  std::atomic<std::uint64_t> moves{0};
  std::atomic<std::uint64_t> starts{0};
  std::atomic<std::uint64_t> games{0};
  std::atomic<std::uint64_t> errors{0};
};

// Whether an answer is a running game's state text (more than one line).
bool isRunningState(const std::string& body) {
  const std::size_t first = body.find('\n');
  return first != std::string::npos && first + 1 < body.size() && body.compare(0, 5, "Chyba") != 0;
}

// One bot: plays games until `deadline` (or until it has finished `gameBudget` games when that is
// set, taking them from the shared count). Counts only requests that complete before the deadline.
void bot(std::uint16_t port, Clock::time_point deadline, std::uint64_t seed, BotTotals& totals,
         Samples& tahLatency, std::atomic<std::int64_t>* gameBudget) {
  XorShift random{seed * 0x9E3779B97F4A7C15ull + 1};
  static constexpr char moves[] = {'N', 'D', 'L', 'P'};
  for (;;) {
    if (gameBudget != nullptr && gameBudget->fetch_sub(1) <= 0) {
      return;
    }
    if (Clock::now() >= deadline) {
      return;
    }
    const Answer started = get(port, "/start");
    if (started.status != 200 || !isRunningState(started.body)) {
      ++totals.errors;
      continue;
    }
    ++totals.starts;
    const std::string id = started.body.substr(0, started.body.find('\r'));
    const std::string prefix = "/tah?id=" + id + "&pohyb=";
    for (;;) {
      const Clock::time_point sent = Clock::now();
      const Answer answer = get(port, prefix + moves[random.next() % 4]);
      const Clock::time_point received = Clock::now();
      if (received > deadline && gameBudget == nullptr) {
        return;
      }
      if (answer.status != 200) {
        ++totals.errors;
        break;
      }
      ++totals.moves;
      tahLatency.add(received - sent);
      if (!isRunningState(answer.body)) {
        if (answer.body.compare(0, 9, "Konec hry") != 0) {
          ++totals.errors;
        }
        ++totals.games;
        break;
      }
    }
  }
}

// The same request again and again until `deadline`.
void plain(std::uint16_t port, const std::string& target, Clock::time_point deadline, BotTotals& totals,
           Samples& latency) {
  for (;;) {
    const Clock::time_point sent = Clock::now();
    const Answer answer = get(port, target);
    const Clock::time_point received = Clock::now();
    if (received > deadline) {
      return;
    }
    if (answer.status == 0) {
      ++totals.errors;
      continue;
    }
    ++totals.moves;
    latency.add(received - sent);
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: apploadtool bots|plain PORT SECONDS CONNECTIONS\n"
               "       apploadtool games PORT COUNT PARALLEL | starts PORT COUNT | page PORT REPEATS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    return usage();
  }
  const std::string_view mode = argv[1];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const long count = std::atol(argv[3]);

  if (mode == "bots" || mode == "plain" || mode == "games") {
    if (argc < 5) {
      return usage();
    }
    const int connections = std::atoi(argv[4]);
    const std::string target = argc > 5 ? argv[5] : "/tah?id=1&pohyb=P";
    const bool timed = mode != "games";
    const Clock::time_point begin = Clock::now();
    const Clock::time_point deadline =
        timed ? begin + std::chrono::seconds(count) : begin + std::chrono::hours(1);
    std::atomic<std::int64_t> budget{count};
    BotTotals totals;
    std::vector<Samples> samples(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
      Samples* mine = &samples[static_cast<std::size_t>(i)];
      if (mode == "plain") {
        threads.emplace_back([&, mine] { plain(port, target, deadline, totals, *mine); });
      } else {
        threads.emplace_back([&, mine, i] {
          bot(port, deadline, static_cast<std::uint64_t>(i), totals, *mine, timed ? nullptr : &budget);
        });
      }
    }
    for (std::thread& t : threads) {
      t.join();
    }
    const double seconds = std::chrono::duration<double>((timed ? deadline : Clock::now()) - begin).count();
    std::vector<std::uint32_t> all;
    for (Samples& s : samples) {
      all.insert(all.end(), s.micros.begin(), s.micros.end());
    }
    std::printf(
        "requests_per_s=%.0f p50_ms=%.3f p99_ms=%.3f requests=%llu starts=%llu games=%llu errors=%llu "
        "seconds=%.1f\n",
        static_cast<double>(totals.moves) / seconds, percentileMs(all, 0.50), percentileMs(all, 0.99),
        static_cast<unsigned long long>(totals.moves.load()),
        static_cast<unsigned long long>(totals.starts.load()),
        static_cast<unsigned long long>(totals.games.load()),
        static_cast<unsigned long long>(totals.errors.load()), seconds);
    return totals.errors == 0 ? 0 : 1;
  }

  if (mode == "starts") {
    long errors = 0;
    for (long i = 0; i < count; ++i) {
      errors += get(port, "/start").status == 200 ? 0 : 1;
    }
    std::printf("starts=%ld errors=%ld\n", count, errors);
    return errors == 0 ? 0 : 1;
  }

  if (mode == "page") {
    Samples latency;
    std::size_t bytes = 0;
    for (long i = 0; i < count; ++i) {
      const Clock::time_point sent = Clock::now();
      const Answer answer = get(port, "/");
      latency.add(Clock::now() - sent);
      if (answer.status != 200) {
        std::fprintf(stderr, "main page: status %d\n", answer.status);
        return 1;
      }
      bytes = answer.body.size();
    }
    std::vector<std::uint32_t>& v = latency.micros;
    const double max = *std::max_element(v.begin(), v.end()) / 1000.0;
    std::printf("page_p50_ms=%.2f page_max_ms=%.2f page_bytes=%zu\n", percentileMs(v, 0.5), max, bytes);
    return 0;
  }
  return usage();
}

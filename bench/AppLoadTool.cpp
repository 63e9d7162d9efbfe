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
// The timed modes (bots, plain) drive their connections over epoll in a few threads.
// Prints one line of "name=value" figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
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

std::string requestText(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// The answer in what a server sent before it closed; status 0 when it is not an HTTP answer.
Answer parseAnswer(const std::string& received) {
  Answer answer;
  const std::size_t head = received.find("\r\n\r\n");
  if (received.size() < 12 || head == std::string::npos) {
    return answer;
  }
  answer.status = std::atoi(received.c_str() + 9);
  answer.body = received.substr(head + 4);
  return answer;
}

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
  const std::string request = requestText(target);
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
  return parseAnswer(received);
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

// A bot of the timed modes, fed one answer at a time: plays games ("bots"), or asks for the same
// target again and again ("plain"). Counts as bot() and plain() do.
struct Player {
  XorShift random;
  std::string plainTarget;  // the target of a plain player; empty for a game player
  std::string prefix;       // "/tah?id=N&pohyb=" while a game runs, empty between games

  std::string nextTarget() {
    static constexpr char moves[] = {'N', 'D', 'L', 'P'};
    if (!plainTarget.empty()) {
      return plainTarget;
    }
    return prefix.empty() ? "/start" : prefix + moves[random.next() % 4];
  }

  void answered(const Answer& answer, Clock::duration latency, BotTotals& totals, Samples& samples) {
    if (!plainTarget.empty()) {
      if (answer.status == 0) {
        ++totals.errors;
      } else {
        ++totals.moves;
        samples.add(latency);
      }
      return;
    }
    if (prefix.empty()) {
      if (answer.status != 200 || !isRunningState(answer.body)) {
        ++totals.errors;
        return;
      }
      ++totals.starts;
      prefix = "/tah?id=" + answer.body.substr(0, answer.body.find('\r')) + "&pohyb=";
      return;
    }
    if (answer.status != 200) {
      ++totals.errors;
      prefix.clear();
      return;
    }
    ++totals.moves;
    samples.add(latency);
    if (!isRunningState(answer.body)) {
      if (answer.body.compare(0, 9, "Konec hry") != 0) {
        ++totals.errors;
      }
      ++totals.games;
      prefix.clear();
    }
  }
};

// One request of a player in flight on a non-blocking connection.
struct Exchange {
  Player player;
  int fd = -1;
  std::string request;
  std::size_t sent = 0;
  std::string received;
  Clock::time_point began;
};

// Runs `players` in one thread over epoll until `deadline`: each has one request in flight at a
// time, on a new connection, and sends the next once the server has closed the last one. An
// answer that completes after the deadline is not counted. Uses far fewer threads and switches
// than one blocking thread per player, so that the load tool is not what limits the server.
void runPlayers(std::uint16_t port, std::vector<Exchange>& players, Clock::time_point deadline,
                BotTotals& totals, Samples& samples) {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) {
    totals.errors += players.size();
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t running = players.size();
  // Starts the player's next request; false when the player stops.
  const auto begin = [&](Exchange& e) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (Clock::now() >= deadline) {
        return false;
      }
      e.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (e.fd < 0) {
        break;
      }
      if (::connect(e.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
          errno == EINPROGRESS) {
        e.request = requestText(e.player.nextTarget());
        e.sent = 0;
        e.received.clear();
        e.began = Clock::now();
        epoll_event event{EPOLLOUT, {.ptr = &e}};
        ::epoll_ctl(poller, EPOLL_CTL_ADD, e.fd, &event);
        return true;
      }
      ::close(e.fd);
      e.fd = -1;
      if (errno != EADDRNOTAVAIL && errno != EAGAIN) {
        break;
      }
    }
    ++totals.errors;
    return false;
  };
  const auto finish = [&](Exchange& e) {
    ::close(e.fd);
    e.fd = -1;
    const Clock::time_point now = Clock::now();
    if (now > deadline) {
      --running;
      return;
    }
    e.player.answered(parseAnswer(e.received), now - e.began, totals, samples);
    if (!begin(e)) {
      --running;
    }
  };
  for (Exchange& e : players) {
    if (!begin(e)) {
      --running;
    }
  }
  std::vector<epoll_event> events(players.size());
  char buffer[65536];
  while (running > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(std::max<long long>(left, 0) + 1000));
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      break;  // nothing at all for a second past the deadline
    }
    for (int i = 0; i < ready; ++i) {
      Exchange& e = *static_cast<Exchange*>(events[static_cast<std::size_t>(i)].data.ptr);
      if (e.sent < e.request.size()) {
        const ssize_t n = ::send(e.fd, e.request.data() + e.sent, e.request.size() - e.sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          continue;
        }
        if (n <= 0) {
          finish(e);
          continue;
        }
        e.sent += static_cast<std::size_t>(n);
        if (e.sent == e.request.size()) {
          epoll_event event{EPOLLIN, {.ptr = &e}};
          ::epoll_ctl(poller, EPOLL_CTL_MOD, e.fd, &event);
        }
        continue;
      }
      for (;;) {
        const ssize_t n = ::recv(e.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          e.received.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0 && errno == EAGAIN) {
          break;
        }
        finish(e);
        break;
      }
    }
  }
  for (Exchange& e : players) {
    if (e.fd >= 0) {
      ::close(e.fd);
    }
  }
  ::close(poller);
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
    if (connections < 1) {
      return usage();
    }
    const std::string target = argc > 5 ? argv[5] : "/tah?id=1&pohyb=P";
    const bool timed = mode != "games";
    const Clock::time_point begin = Clock::now();
    const Clock::time_point deadline =
        timed ? begin + std::chrono::seconds(count) : begin + std::chrono::hours(1);
    std::atomic<std::int64_t> budget{count};
    BotTotals totals;
    std::vector<Samples> samples(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    // The timed modes run their players over epoll in a few threads, one per 16 players and at
    // most 8; "games" plays with one blocking thread per bot.
    const int pollers = timed ? std::clamp(connections / 16, 1, 8) : 0;
    std::vector<std::vector<Exchange>> groups(static_cast<std::size_t>(pollers));
    for (int i = 0; i < connections; ++i) {
      Samples* mine = &samples[static_cast<std::size_t>(i)];
      if (timed) {
        Exchange e;
        e.player.random = XorShift{static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull + 1};
        if (mode == "plain") {
          e.player.plainTarget = target;
        }
        groups[static_cast<std::size_t>(i % pollers)].push_back(std::move(e));
      } else {
        threads.emplace_back(
            [&, mine, i] { bot(port, deadline, static_cast<std::uint64_t>(i), totals, *mine, &budget); });
      }
    }
    for (int g = 0; g < pollers; ++g) {
      threads.emplace_back([&, g] {
        runPlayers(port, groups[static_cast<std::size_t>(g)], deadline, totals,
                   samples[static_cast<std::size_t>(g)]);
      });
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

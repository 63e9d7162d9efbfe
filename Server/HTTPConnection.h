// A connection as a byte stream both ways (over a socket, or in memory for tests and fuzzing),
// and the reading of request lines from it with the bounds a peer must keep.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvaro {

// The request line and the header lines must have arrived this long after the connection.
inline constexpr std::chrono::milliseconds requestTimeout{30'000};
// A send to the peer that makes no progress for this long fails: a peer that stops taking its
// answer must not hold its connection thread for ever. The bound runs from the last byte the
// peer took, not from each send call.
inline constexpr std::chrono::milliseconds answerTimeout{30'000};
// The most bytes one received line may hold, without its line end.
inline constexpr std::size_t maxLineBytes = 64 * 1024;
// The most bytes the header lines may hold together, line ends included.
inline constexpr std::size_t maxHeaderBytes = 1024 * 1024;

// The bounds a request is read under; tests shorten them.
struct RequestLimits {
  std::chrono::milliseconds timeout = requestTimeout;
  std::size_t lineBytes = maxLineBytes;
  std::size_t headerBytes = maxHeaderBytes;
};

// A request that went past one of its bounds; the text says which.
class RequestLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer the peer stopped taking: it went past the send bound and is abandoned.
class SendTimeoutError : public RequestLimitError {
 public:
  using RequestLimitError::RequestLimitError;
};

// One connection, read and written as bytes. Each stream is used by one thread only.
class ConnectionStream {
 public:
  virtual ~ConnectionStream() = default;
  // Waits until input arrives and reads at most `size` bytes of it; 0 means the input has ended.
  // Throws when reading fails or the request's time is up.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Sends the pieces, in order, whole. Throws when writing fails.
  virtual void write(std::span<const std::string_view> pieces) = 0;
  void write(std::initializer_list<std::string_view> pieces) {
    write(std::span<const std::string_view>(pieces.begin(), pieces.size()));
  }
};

// A connected socket, which the caller owns and closes. Reads give up at `deadline` with a
// RequestLimitError; a write gives up with a SendTimeoutError when the peer has taken no byte for
// `sendTimeout`, counted from the last byte it took (or from the start of the write). Writes
// never signal SIGPIPE.
class SocketStream final : public ConnectionStream {
 public:
  SocketStream(int fd, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds timeout,
               std::chrono::milliseconds sendTimeout = answerTimeout);
  std::size_t read(char* buffer, std::size_t size) override;
  using ConnectionStream::write;
  void write(std::span<const std::string_view> pieces) override;

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds timeout_;  // for the message when the deadline passes
  std::chrono::milliseconds sendTimeout_;
};

// A connection held in memory: reads give the input, `chunk` bytes at a time at most, then its
// end; writes append to output().
class MemoryStream final : public ConnectionStream {
 public:
  explicit MemoryStream(std::string input, std::size_t chunk = 4096)
      : input_(std::move(input)), chunk_(chunk) {}
  std::size_t read(char* buffer, std::size_t size) override;
  using ConnectionStream::write;
  void write(std::span<const std::string_view> pieces) override;
  const std::string& output() const { return output_; }
  // How many input bytes have been read.
  std::size_t consumed() const { return pos_; }

 private:
  std::string input_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
  std::string output_;
};

// One received line.
struct ReceivedLine {
  std::string text;       // valid UTF-8, without the line end
  bool tooLong = false;   // the line went past its bound; text holds its start, cut at the bound
  std::size_t bytes = 0;  // the bytes it took on the connection, line end included
};

// Reads the input of a connection line by line. A line ends with "\n" or "\r\n" (a "\r" alone
// stays in the line) or at the end of the input.
class LineReader {
 public:
  explicit LineReader(ConnectionStream& stream) : stream_(stream) {}

  // Waits for input: true when the input has ended and nothing is left to read.
  bool atEnd();

  // Reads the next line of at most `maxBytes` bytes. A longer line is read no further: its
  // first `maxBytes` bytes (less a character cut in two) come back marked tooLong. Throws an
  // IOError when the bytes read are not valid UTF-8, and whatever the stream throws.
  ReceivedLine readLine(std::size_t maxBytes);

 private:
  bool fill();

  ConnectionStream& stream_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kelvaro

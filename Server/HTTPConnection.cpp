// Socket and in-memory connection streams, and the bounded line reader.
#include "Server/HTTPConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Game/Failure.h"
#include "Game/Utf8.h"

namespace kelvaro {

namespace {

constexpr std::size_t readBufferBytes = 4096;
// The most pieces one sendmsg call is given (the system takes at most IOV_MAX, 1024 on Linux).
constexpr std::size_t maxSendVectors = 512;
// The longest wait for room before a stalled send is tried again: the system signals room only
// once a good part of the send buffer is free, so room made bit by bit would go unseen.
constexpr std::chrono::milliseconds sendRetrySlice{250};

std::string durationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string timeoutText(std::chrono::milliseconds timeout) {
  return "request line and headers not received within " + durationText(timeout) + " of the connection";
}

// The length of `text` without a UTF-8 sequence left unfinished at its end.
std::size_t withoutCutCharacter(std::string_view text) {
  std::size_t start = text.size();
  // Step back over at most three continuation bytes to the byte that starts the last character.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0u) == 0x80u) {
    --start;
  }
  if (start == 0) {
    return text.size();
  }
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  const std::size_t have = text.size() - (start - 1);
  return have < needed ? start - 1 : text.size();
}

}  // namespace

SocketStream::SocketStream(int fd, std::chrono::steady_clock::time_point deadline,
                           std::chrono::milliseconds timeout, std::chrono::milliseconds sendTimeout)
    : fd_(fd), deadline_(deadline), timeout_(timeout), sendTimeout_(sendTimeout) {}

std::size_t SocketStream::read(char* buffer, std::size_t size) {
  while (true) {
    // Most reads find their bytes there already, so waiting is only tried when they are not.
    const ssize_t got = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw IOError(errno, "recv");
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw RequestLimitError(timeoutText(timeout_));
    }
    pollfd pfd{fd_, POLLIN, 0};
    const int ready =
        ::poll(&pfd, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) {
      throw IOError(errno, "poll");
    }
  }
}

void SocketStream::write(std::span<const std::string_view> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(std::min(pieces.size(), maxSendVectors));
  std::size_t next = 0;   // the first piece not yet in `vectors`
  std::size_t first = 0;  // the first vector not yet sent whole
  auto deadline = std::chrono::steady_clock::now() + sendTimeout_;
  while (true) {
    // Refill the batch once it is sent, at most maxSendVectors pieces at a time.
    if (first == vectors.size()) {
      vectors.clear();
      first = 0;
      for (; next < pieces.size() && vectors.size() < maxSendVectors; ++next) {
        if (!pieces[next].empty()) {
          vectors.push_back(iovec{const_cast<char*>(pieces[next].data()), pieces[next].size()});
        }
      }
      if (vectors.empty()) {
        return;
      }
    }
    msghdr message{};
    message.msg_iov = vectors.data() + first;
    message.msg_iovlen = vectors.size() - first;
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw IOError(errno, "send");
      }
      // Nothing went out: wait for room until the deadline set by the last progress. Room the
      // peer makes in small steps is not signalled, so the send is tried again every slice.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        throw SendTimeoutError("answer not taken by the peer within " + durationText(sendTimeout_));
      }
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(left, sendRetrySlice).count()));
      if (ready < 0 && errno != EINTR) {
        throw IOError(errno, "poll");
      }
      continue;
    }
    if (sent > 0) {
      deadline = std::chrono::steady_clock::now() + sendTimeout_;
    }
    // Drop what went out: whole pieces first, then the front of a piece sent in part.
    auto left = static_cast<std::size_t>(sent);
    while (first < vectors.size() && left >= vectors[first].iov_len) {
      left -= vectors[first].iov_len;
      ++first;
    }
    if (first < vectors.size()) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
    }
  }
}

std::size_t MemoryStream::read(char* buffer, std::size_t size) {
  const std::size_t count = std::min({size, chunk_, input_.size() - pos_});
  std::memcpy(buffer, input_.data() + pos_, count);
  pos_ += count;
  return count;
}

void MemoryStream::write(std::span<const std::string_view> pieces) {
  for (const auto piece : pieces) {
    output_ += piece;
  }
}

bool LineReader::fill() {
  if (buffer_.empty()) {
    buffer_.resize(readBufferBytes);
  }
  begin_ = 0;
  end_ = stream_.read(buffer_.data(), buffer_.size());
  return end_ > 0;
}

bool LineReader::atEnd() {
  return begin_ == end_ && !fill();
}

ReceivedLine LineReader::readLine(std::size_t maxBytes) {
  ReceivedLine line;
  bool ended = false;
  // A "\r" may still belong to the line end, so one byte past the bound is kept before deciding.
  while (!ended && line.text.size() <= maxBytes) {
    if (begin_ == end_ && !fill()) {
      break;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : available;
    const std::size_t room = maxBytes + 1 - line.text.size();
    const std::size_t taken = std::min(length, room);
    line.text.append(start, taken);
    begin_ += taken;
    line.bytes += taken;
    if (taken == length && newline) {
      ++begin_;
      ++line.bytes;
      ended = true;
    }
  }
  // A line of exactly maxBytes bytes ended by "\r\n" stopped just before its "\n".
  if (!ended && line.text.size() == maxBytes + 1 && line.text.back() == '\r' && (begin_ < end_ || fill()) &&
      buffer_[begin_] == '\n') {
    ++begin_;
    ++line.bytes;
    ended = true;
  }
  if (ended && !line.text.empty() && line.text.back() == '\r') {
    line.text.pop_back();
  }
  if (line.text.size() > maxBytes) {
    line.tooLong = true;
    line.text.resize(withoutCutCharacter(std::string_view(line.text).substr(0, maxBytes)));
  }
  if (!isValidUtf8(line.text)) {
    throw IOError::withKind("invalid argument", "invalid UTF-8 byte sequence", "readLine");
  }
  return line;
}

}  // namespace kelvaro

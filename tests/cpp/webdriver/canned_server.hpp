/*
 * Gives client tests a real TCP peer on 127.0.0.1. The constructor binds, listens and starts one
 * thread, which takes connections one after another, reads one request from each, records it and
 * then writes the reply or withholds it. The test connects to port() and afterwards looks at
 * requests(), whose list the mutex guards because both threads touch it. The destructor makes the
 * loop end and joins the thread before the members go away.
 */
#pragma once
// A loopback server that answers every connection with the same bytes,
// exactly as given (no framing added), then closes, keeps the connection
// open, or never answers. It keeps the requests it read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

class CannedServer {
 public:
  enum class After { close, keep_open, stall };

  explicit CannedServer(std::string reply, After after = After::close) : reply_(std::move(reply)), after_(after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    // The port was left at 0 for bind, so the system picked a free one; getsockname reads back
    // which.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    // open_ is filled by the serving thread without a lock, so it is read here only after the
    // join.
    for (int fd : open_) ::close(fd);
  }

  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // The request head and the body its Content-Length announces.
  static std::string read_request(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
      const auto head_end = text.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        if (auto at = text.find("Content-Length: "); at != std::string::npos && at < head_end)
          length = std::stoul(text.substr(at + 16));
        // The 4 bytes are the blank line after the head; without a Content-Length the request ends
        // right there.
        if (text.size() >= head_end + 4 + length) return text;
      }
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request = read_request(fd);
      {
        // Recorded before the reply goes out, so a test that has its reply also finds the request
        // in the list.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      if (after_ != After::stall) (void)::write(fd, reply_.data(), reply_.size());
      if (after_ == After::close) ::close(fd);
      else open_.push_back(fd);
    }
  }

  std::string reply_;
  After after_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<int> open_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace corvane::testing

// The socket side of the loopback test servers: listens on 127.0.0.1 on a free port and runs each
// connection on a thread of its own; also reading one HTTP request and copying bytes between two sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct HttpTestRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and headers
  std::string body;
};

class LoopbackListener {
 public:
  // Runs on the connection's own thread and owns the socket until it returns; stopping() turns true when
  // the listener is being destroyed.
  using OnConnection = std::function<void(int fd)>;

  explicit LoopbackListener(OnConnection on_connection) : on_connection_(std::move(on_connection)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackListener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& w : workers_) w.join();
  }

  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  bool stopping() const { return stop_; }

  // Waits until fd has something to read (true) or the listener stops (false), looking every 100 ms.
  bool wait_readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }

  // Reads one request: its head, then as many body bytes as Content-Length names. An empty method: the
  // peer closed before a whole head arrived.
  HttpTestRequest read_request(int c) const {
    std::string data;
    char buf[4096];
    std::size_t header_end = std::string::npos;
    std::size_t want = 0;
    while (wait_readable(c)) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          auto cl = data.find("Content-Length: ");
          if (cl != std::string::npos && cl < header_end) want = std::stoul(data.substr(cl + 16));
        }
      }
      if (header_end != std::string::npos && data.size() >= header_end + 4 + want) break;
    }
    HttpTestRequest r;
    if (header_end != std::string::npos) {
      r.head = data.substr(0, header_end);
      r.body = data.substr(header_end + 4);
      auto sp1 = r.head.find(' ');
      auto sp2 = r.head.find(' ', sp1 + 1);
      r.method = r.head.substr(0, sp1);
      r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    return r;
  }

  // Holds the connection without a byte until the peer hangs up or the listener stops.
  void hold(int c) const {
    char buf[4096];
    while (wait_readable(c)) {
      if (::recv(c, buf, sizeof buf, 0) <= 0) return;
    }
  }

  // Copies bytes both ways until either side hangs up or the listener stops.
  void splice(int a, int b) const {
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
      }
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // A connection to 127.0.0.1:port, or -1.
  static int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::lock_guard<std::mutex> g(mu_);
      workers_.emplace_back([this, c] {
        on_connection_(c);
        ::close(c);
      });
    }
  }

  OnConnection on_connection_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

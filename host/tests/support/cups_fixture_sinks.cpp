// The private CUPS server's sinks: one loopback listener per queue playing a JetDirect printer, served by
// one thread that keeps each connection's bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cups_fixture.hpp"

namespace orvanel::testing {

// Port 0 lets the kernel pick a free loopback port, and getsockname reads it back for the device
// URI. The listener is registered before the sink thread is woken so that the loop's next poll
// includes it.
Result<int> CupsFixture::open_sink(const std::string& queue) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return fail("sink for " + queue + ": " + why);
  }
  {
    std::lock_guard lock(mutex_);
    listeners_[fd] = queue;
    // Creates the queue's connection list from the start, still empty.
    connections_[queue];
  }
  // Any byte other than 'q' only ends the current poll.
  const char byte = 'n';  // new listener: the loop rebuilds its poll set
  (void)!::write(wake_pipe_[1], &byte, 1);
  return static_cast<int>(ntohs(addr.sin_port));
}

// Each round rebuilds the poll set: the wake pipe at index 0, then the listeners, then the open
// connections. A ready listener gets one accept, and a ready connection gets one read. End of file
// or a hard error moves the connection's bytes into connections_ and wakes waiters. A 'q' on the
// wake pipe ends the loop and closes the connections still open.
void CupsFixture::sink_loop() {
  struct Connection {
    std::string queue;
    std::string bytes;
  };
  std::map<int, Connection> open;
  for (;;) {
    std::vector<pollfd> fds{{wake_pipe_[0], POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      for (const auto& [fd, queue] : listeners_) fds.push_back({fd, POLLIN, 0});
    }
    for (const auto& [fd, connection] : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      char byte = 0;
      if (::read(wake_pipe_[0], &byte, 1) == 1 && byte == 'q') break;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      // Open connections are looked up first; a descriptor that is neither a connection nor a
      // listener any longer is skipped.
      if (auto it = open.find(fd); it != open.end()) {
        char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
          it->second.bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          // Kept before the close: the backend, and so the job, ends only once the printer hangs up.
          {
            std::lock_guard lock(mutex_);
            connections_[it->second.queue].push_back(std::move(it->second.bytes));
          }
          received_.notify_all();
          ::close(fd);
          open.erase(it);
        }
        continue;
      }
      std::string queue;
      {
        std::lock_guard lock(mutex_);
        auto listener = listeners_.find(fd);
        if (listener == listeners_.end()) continue;
        queue = listener->second;
      }
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // A failed accept is dropped and the listener is polled again in the next round.
      if (client >= 0) open[client] = Connection{queue, {}};
    }
  }
  for (const auto& [fd, connection] : open) ::close(fd);
}

// Answers a copy taken under the lock; a queue never seen gives an empty list.
std::vector<std::string> CupsFixture::sink_connections(const std::string& queue) const {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(queue);
  return it == connections_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace orvanel::testing

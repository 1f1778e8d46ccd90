// TCP on 127.0.0.1 with POSIX sockets, poll() for the bounded waits and an eventfd as the wake signal.
#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os_error.hpp"

namespace orvanel::platform {
namespace {

enum class Readiness { Readable, Woken, Expired, Failed };

// Waits until fd can be read, the bounds' wake signal is raised, or their deadline has passed.
Readiness wait_readable(int fd, const WaitBounds& bounds) {
  const int wake_fd = bounds.wake != nullptr ? bounds.wake->fd() : -1;
  const auto deadline = bounds.deadline;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Readiness::Expired;
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
    // poll() takes an int: a far deadline is reached in several waits.
    int timeout = static_cast<int>(std::min<long long>(left.count(), 1'000'000));
    int n = ::poll(fds.data(), wake_fd >= 0 ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Readiness::Failed;
    }
    if (wake_fd >= 0 && fds[1].revents != 0) return Readiness::Woken;
    if (fds[0].revents != 0) return Readiness::Readable;
  }
}

}  // namespace

Result<LoopbackSocket> LoopbackSocket::open() {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!fd.valid()) return fail(system_error_text(errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    return fail(system_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("cannot read its port: " + system_error_text(errno));
  }
  return LoopbackSocket(std::move(fd), ntohs(address.sin_port));
}

std::optional<LoopbackConnection> LoopbackSocket::accept(const WaitBounds& bounds) {
  for (;;) {
    if (wait_readable(fd_.get(), bounds) != Readiness::Readable) return std::nullopt;
    UniqueFd connection{::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (connection.valid()) return LoopbackConnection(std::move(connection));
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
  }
}

std::optional<LoopbackConnection> LoopbackSocket::accept_waiting() {
  UniqueFd connection{::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
  if (!connection.valid()) return std::nullopt;
  return LoopbackConnection(std::move(connection));
}

std::optional<std::size_t> LoopbackConnection::receive_once(std::span<char> buffer, const WaitBounds& bounds) {
  if (wait_readable(fd_.get(), bounds) != Readiness::Readable) return std::nullopt;
  ssize_t n;
  do {
    n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::optional<std::size_t> LoopbackConnection::receive_now(std::span<char> buffer) {
  ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

bool same_end(const std::string& field, const sockaddr_in& end) {
  unsigned address = 0, port = 0;
  // The table writes the address as the number its four bytes make in memory, the port in host order.
  if (std::sscanf(field.c_str(), "%8X:%4X", &address, &port) != 2) return false;
  return address == end.sin_addr.s_addr && port == ntohs(end.sin_port);
}

// The user that owns the other end of an accepted TCP connection on the loopback interface, as the
// kernel's socket table says; nothing when the table does not show it.
std::optional<uid_t> loopback_peer_uid(int connection_fd) {
  sockaddr_in ours{}, peer{};
  socklen_t length = sizeof ours;
  if (::getsockname(connection_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0 || ours.sin_family != AF_INET) {
    return std::nullopt;
  }
  length = sizeof peer;
  if (::getpeername(connection_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    uid_t uid;
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    // The peer's own socket: its local end is our remote end and the other way round.
    if (same_end(local, peer) && same_end(remote, ours)) return uid;
  }
  return std::nullopt;
}

}  // namespace

bool LoopbackConnection::from_this_user() const { return loopback_peer_uid(fd_.get()) == ::geteuid(); }

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) failure_ = system_error_text(errno);
}

void WakeSignal::raise() {
  if (!fd_.valid()) return;
  std::uint64_t one = 1;
  // Never read back, so the descriptor stays readable; a full counter is readable already.
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

}  // namespace orvanel::platform

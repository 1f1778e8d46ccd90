// TCP on 127.0.0.1 with POSIX sockets, poll() for the bounded waits, an eventfd as the wake signal, and the
// kernel's socket tables for the owner of a connection's other end.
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
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os_error.hpp"

namespace orvanel::platform {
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

std::optional<LoopbackConnection> LoopbackSocket::accept_waiting() {
  UniqueFd connection{::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
  if (!connection.valid()) return std::nullopt;
  return LoopbackConnection(std::move(connection));
}

LoopbackActivity wait_for_activity(const LoopbackSocket& listener, std::span<const int> connection_fds,
                                   const WaitBounds& bounds) {
  LoopbackActivity activity;
  std::vector<pollfd> fds{{listener.fd(), POLLIN, 0},
                          {bounds.wake != nullptr ? bounds.wake->fd() : -1, POLLIN, 0}};
  for (int fd : connection_fds) fds.push_back({fd, POLLIN, 0});
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return activity;
    // poll() takes an int: a far deadline is reached in several waits.
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) {
      activity.stop = true;
      return activity;
    }
    if (n == 0) continue;
    activity.incoming = fds[0].revents != 0;
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents != 0) activity.readable.push_back(i - 2);
    }
    return activity;
  }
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

// One end of a TCP connection, its address in the IPv6 form (an IPv4 one v4-mapped, ::ffff:a.b.c.d), so
// that the two socket tables and both address families compare alike.
struct TcpEnd {
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEnd&) const = default;
};

TcpEnd v4_mapped(const unsigned char (&v4)[4], std::uint16_t port) {
  TcpEnd end;
  end.address[10] = end.address[11] = 0xFF;
  std::memcpy(end.address.data() + 12, v4, 4);
  end.port = port;
  return end;
}

std::optional<TcpEnd> tcp_end(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    unsigned char v4[4];
    std::memcpy(v4, &in.sin_addr, 4);
    return v4_mapped(v4, ntohs(in.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    TcpEnd end;
    std::memcpy(end.address.data(), &in6.sin6_addr, 16);
    end.port = ntohs(in6.sin6_port);
    return end;
  }
  return std::nullopt;
}

// A table's "address:port" field. The address is written as the 32-bit words it makes in memory, one word
// for /proc/net/tcp and four for /proc/net/tcp6; the port in host order.
std::optional<TcpEnd> table_end(std::string_view field) {
  auto colon = field.find(':');
  if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return std::nullopt;
  unsigned char bytes[16];
  for (std::size_t word = 0; word < colon / 8; ++word) {
    std::uint32_t value = 0;
    auto digits = field.substr(word * 8, 8);
    if (std::from_chars(digits.data(), digits.data() + 8, value, 16).ptr != digits.data() + 8)
      return std::nullopt;
    std::memcpy(bytes + word * 4, &value, 4);
  }
  unsigned port = 0;
  auto digits = field.substr(colon + 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
  if (error != std::errc() || end != digits.data() + digits.size() || port > 0xFFFF) return std::nullopt;
  if (colon == 8)
    return v4_mapped(reinterpret_cast<const unsigned char(&)[4]>(bytes), static_cast<std::uint16_t>(port));
  TcpEnd six;
  std::memcpy(six.address.data(), bytes, 16);
  six.port = static_cast<std::uint16_t>(port);
  return six;
}

// The user that owns the other end of an accepted TCP connection on this machine, as the kernel's socket
// tables say; nothing when they do not show it. The peer may be an IPv4 or an IPv6 socket whichever family
// ours is (an IPv6 socket reaches 127.0.0.1 as ::ffff:127.0.0.1), so both tables are read.
std::optional<uid_t> loopback_peer_uid(int connection_fd) {
  sockaddr_storage ours_address{}, peer_address{};
  socklen_t length = sizeof ours_address;
  if (::getsockname(connection_fd, reinterpret_cast<sockaddr*>(&ours_address), &length) != 0)
    return std::nullopt;
  length = sizeof peer_address;
  if (::getpeername(connection_fd, reinterpret_cast<sockaddr*>(&peer_address), &length) != 0)
    return std::nullopt;
  auto ours = tcp_end(ours_address);
  auto peer = tcp_end(peer_address);
  if (!ours || !peer) return std::nullopt;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string table = whole.str();
    std::string_view rest = table;
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the heading
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
      std::string_view fields[10];
      std::size_t count = 0;
      for (std::string_view left = line; count < 10;) {
        left.remove_prefix(std::min(left.size(), left.find_first_not_of(' ')));
        if (left.empty()) break;
        fields[count++] = left.substr(0, left.find(' '));
        left.remove_prefix(fields[count - 1].size());
      }
      if (count < 10) continue;
      // The peer's own socket: its local end is our remote end and the other way round. A socket its
      // process has already closed (a time-wait row, inode 0) shows uid 0 for everyone: it names nobody.
      if (fields[9] == "0" || table_end(fields[1]) != peer || table_end(fields[2]) != ours) continue;
      uid_t uid = 0;
      if (std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid).ec != std::errc())
        continue;
      return uid;
    }
  }
  return std::nullopt;
}

}  // namespace

bool LoopbackConnection::from_this_user() const {
  return loopback_peer_uid(fd_.get()) == ::geteuid();
}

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

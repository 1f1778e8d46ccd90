// Who is at the other end of a loopback connection, read from the kernel's socket tables: this user's own
// client and another user's, over IPv4, IPv6 and an IPv6 socket reaching 127.0.0.1 (v4-mapped).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "other_user_client.hpp"
#include "platform/loopback.hpp"

namespace orvanel::platform {
namespace {

// A listening socket on 127.0.0.1 or ::1 at a port the system picks.
struct Listener {
  explicit Listener(int family) {
    fd = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
    }
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                   : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  }
  // The next connection, waited for within 20 s.
  std::optional<LoopbackConnection> accept() {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 20'000) != 1) return std::nullopt;
    UniqueFd c{::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (!c.valid()) return std::nullopt;
    return LoopbackConnection(std::move(c));
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

// A client of this process connected to host:port.
UniqueFd connect_to(const std::string& host, std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  const bool six = host.find(':') != std::string::npos;
  UniqueFd fd{::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int ok = six ? ::inet_pton(AF_INET6, host.c_str(), &address.sin6_addr)
               : ::inet_pton(AF_INET, host.c_str(), &v4.sin_addr);
  EXPECT_EQ(ok, 1) << host;
  int rc = six ? ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address)
               : ::connect(fd.get(), reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  EXPECT_EQ(rc, 0) << host << ":" << port;
  return fd;
}

struct Case {
  const char* what;
  int listener_family;
  std::string client_host;
};

const Case kCases[] = {
    {"IPv4", AF_INET, "127.0.0.1"},
    {"IPv6", AF_INET6, "::1"},
    {"an IPv6 client on the IPv4 loopback (v4-mapped)", AF_INET, "::ffff:127.0.0.1"},
};

TEST(LoopbackPeer, ThisUsersOwnClientIsKnown) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Listener listener(c.listener_family);
    UniqueFd client = connect_to(c.client_host, listener.port);
    auto connection = listener.accept();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->from_this_user());
  }
}

TEST(LoopbackPeer, AnotherUsersClientIsNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Listener listener(c.listener_family);
    // The client holds its connection open until this side closes it, as a browser waiting for its page.
    std::unique_ptr<FILE, decltype(&::pclose)> client(
        ::popen(other_user_client_command(c.client_host, listener.port, "GET / HTTP/1.1\r\n\r\n").c_str(),
                "r"),
        ::pclose);
    ASSERT_TRUE(client);
    auto connection = listener.accept();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->from_this_user());
    connection.reset();
    std::string out;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, client.get())) > 0;) out.append(buf, n);
    EXPECT_EQ(out, "answer:");
  }
}

}  // namespace
}  // namespace orvanel::platform

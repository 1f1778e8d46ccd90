// The loopback listener with real connections on 127.0.0.1, from this user and from another one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "lib/sso_listener.hpp"
#include "loopback_client.hpp"
#include "other_user_client.hpp"

namespace orvanel::lib {
namespace {

using namespace std::chrono_literals;

// Collects the events a listener emits, from whatever thread emits them.
class Events {
 public:
  SsoEmitter emitter() {
    return [this](const SsoLoginPayload& p) {
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back(p);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  std::vector<SsoLoginPayload> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait_for(g, limit, [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> g(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SsoLoginPayload> seen_;
  std::vector<std::thread::id> threads_;
};

std::string send_and_read(std::uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

// The listener closes its socket on its own thread; wait until the port refuses connections.
bool port_closes(std::uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connect_loopback(port);
    if (fd < 0) return true;
    ::close(fd);  // a connection that reached the closing listener's backlog; try again
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::uint16_t start(Events& events) {
  auto port = start_sso_server(events.emitter());
  EXPECT_TRUE(port.ok()) << port.error();
  EXPECT_NE(port.ok() ? port.value() : 0, 0);
  return port.ok() ? port.value() : 0;
}

TEST(SsoListener, SuccessPageThenEventThenClosed) {
  Events events;
  std::uint16_t port = start(events);
  std::string reply = send_and_read(port, "GET /?token=t%2Bk+x&client_id=c-1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(port) + "\r\nAccept: text/html\r\n\r\n");
  EXPECT_EQ(reply, build_sso_success_response());
  auto seen = events.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (SsoLoginPayload{"c-1", "t+k x"}));
  EXPECT_NE(events.threads()[0], std::this_thread::get_id());
  EXPECT_TRUE(port_closes(port));
}

TEST(SsoListener, EveryRejectionClosesWithoutEvent) {
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string requests[] = {
      "GET /?token=&client_id=c" + tail,
      "GET /?client_id=c" + tail,
      "GET /?Token=t&client_id=c" + tail,
      "GET /?token=t" + tail,
      "GET" + tail,
      "GET :99999/?token=t&client_id=c" + tail,
      "\r\n",
  };
  Events events;
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    std::uint16_t port = start(events);
    EXPECT_EQ(send_and_read(port, request), sso_rejection_response());
    EXPECT_TRUE(port_closes(port));
  }
  EXPECT_TRUE(events.wait_for(1, 200ms).empty());
}

// A connection that ends without a byte sent no request (a browser's spare connection): it gets no answer
// and the listener goes on waiting for the callback.
TEST(SsoListener, ConnectionClosedWithoutAByteLeavesTheListenerWaiting) {
  Events events;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    SsoListeners listeners;
    std::uint16_t port = listeners.start(events.emitter()).value();
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    if (reset) {  // the listener's read then fails
      linger abort_on_close{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    }
    ::close(fd);
    EXPECT_EQ(send_and_read(port, "GET /?token=t&client_id=c HTTP/1.1\r\n\r\n"),
              build_sso_success_response());
    EXPECT_TRUE(eventually([&] { return listeners.running() == 0; }));
  }
  EXPECT_EQ(events.wait_for(2).size(), 2u);
}

TEST(SsoListener, ReadsAt2048BytesOnly) {
  Events events;
  std::uint16_t port = start(events);
  // The token lies beyond the listener's one buffer.
  std::string request = "GET /?client_id=c&pad=" + std::string(3000, 'x') + "&token=t HTTP/1.1\r\n\r\n";
  EXPECT_EQ(send_and_read(port, request), sso_rejection_response());
  EXPECT_TRUE(events.wait_for(1, 200ms).empty());
}

TEST(SsoListener, OnlyTheFirstReadCounts) {
  Events events;
  std::uint16_t port = start(events);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // The listener's one read takes the first bytes and answers them; the rest of the line comes too late.
  std::string first = "GET /?client_id=c";
  ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_to_end(fd), sso_rejection_response());
  std::string rest = "&token=t HTTP/1.1\r\n\r\n";
  ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  ::close(fd);
  EXPECT_TRUE(port_closes(port));
  EXPECT_TRUE(events.wait_for(1, 200ms).empty());
}

TEST(SsoListener, AbandonedListenersHoldNothingUp) {
  Events events;
  // Sign-in attempts that never come back: each waits on its own thread.
  for (int i = 0; i < 32; ++i) start(events);
  std::uint16_t port = start(events);
  EXPECT_EQ(send_and_read(port, "GET /?token=t&client_id=c HTTP/1.1\r\n\r\n"), build_sso_success_response());
  EXPECT_EQ(events.wait_for(1).size(), 1u);
}

TEST(SsoListener, ServesOneRequestOnly) {
  Events events;
  std::uint16_t port = start(events);
  int a = connect_loopback(port);
  ASSERT_GE(a, 0);
  int b = connect_loopback(port);
  ASSERT_GE(b, 0);
  std::string good = "GET /?token=t&client_id=c HTTP/1.1\r\n\r\n";
  ::send(b, good.data(), good.size(), MSG_NOSIGNAL);
  ::send(a, good.data(), good.size(), MSG_NOSIGNAL);
  // Whichever request the listener read first is answered; the other connection closes with the listener.
  std::string replies[] = {read_to_end(a), read_to_end(b)};
  std::sort(std::begin(replies), std::end(replies));
  EXPECT_EQ(replies[0], "");
  EXPECT_EQ(replies[1], build_sso_success_response());
  ::close(a);
  ::close(b);
  EXPECT_EQ(events.wait_for(2, 300ms).size(), 1u);
}

// Other local users can find the port (a new LISTEN row in /proc/net/tcp). Their callback, over IPv4 or
// over an IPv6 socket (v4-mapped), is closed unanswered; the operator's own browser still completes.
TEST(SsoListener, AnotherUsersCallbackIsClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Events events;
  SsoListeners listeners;
  std::uint16_t port = listeners.start(events.emitter()).value();
  const std::string evil = "GET /?token=EVIL-token&client_id=evil_client HTTP/1.1\r\n\r\n";
  for (const char* host : {"127.0.0.1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(exchange_as_other_user(host, port, evil), "answer:");
  }
  EXPECT_EQ(listeners.running(), 1u);
  EXPECT_EQ(send_and_read(port, "GET /?token=own&client_id=c-own HTTP/1.1\r\n\r\n"),
            build_sso_success_response());
  auto seen = events.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (SsoLoginPayload{"c-own", "own"}));
}

// Connections that send nothing wait beside each other: the real callback gets through while they are
// pending, and one that stays silent past its limit is closed unanswered while the listener waits on.
TEST(SsoListener, SilentPeersHoldNothingUp) {
  Events events;
  SsoListeners listeners(10min, 300ms);
  std::uint16_t port = listeners.start(events.emitter()).value();
  int silent = connect_loopback(port);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(read_to_end(silent), "");  // closed at its limit, without an answer
  ::close(silent);
  EXPECT_EQ(listeners.running(), 1u);

  SsoListeners patient;  // the default limit: the silent one is still pending when the callback comes
  std::uint16_t other = patient.start(events.emitter()).value();
  int waiting = connect_loopback(other);
  ASSERT_GE(waiting, 0);
  EXPECT_EQ(send_and_read(other, "GET /?token=t2&client_id=c2 HTTP/1.1\r\n\r\n"),
            build_sso_success_response());
  EXPECT_EQ(read_to_end(waiting), "");
  ::close(waiting);
  auto seen = events.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (SsoLoginPayload{"c2", "t2"}));
}

TEST(SsoListener, EmitterFailureStillClosesTheListener) {
  std::atomic<int> calls{0};
  auto port = start_sso_server([&](const SsoLoginPayload&) {
    ++calls;
    throw std::runtime_error("page gone");
  });
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(send_and_read(port.value(), "GET /?token=t&client_id=c HTTP/1.1\r\n\r\n"),
            build_sso_success_response());
  EXPECT_TRUE(port_closes(port.value()));
  EXPECT_EQ(calls.load(), 1);
}

TEST(SsoListener, SocketFailureIsReported) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);  // no further descriptor can be opened
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto port = start_sso_server({});
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error(), "Failed to start local listener: Too many open files");
}

// A listener's life is bounded: unanswered, it closes its socket and its thread ends, with no event; a
// peer that connects and then sends nothing is closed without an answer when the time is up.
TEST(SsoListenerLifetime, EndsUnansweredWithoutAnEvent) {
  Events events;
  std::uint16_t idle = 0, silent = 0;
  {
    SsoListeners listeners(2s);
    idle = listeners.start(events.emitter()).value();
    silent = listeners.start(events.emitter()).value();
    int fd = connect_loopback(silent);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return listeners.running() == 0; }));
  }
  EXPECT_TRUE(loopback_refused(idle));
  EXPECT_TRUE(loopback_refused(silent));
  EXPECT_TRUE(events.wait_for(1, 200ms).empty());
}

// Several listeners wait at once, each on its own port, until one callback succeeds: that one closes every
// other listener, and only it emits.
TEST(SsoListenerCompletion, SuccessClosesTheOthers) {
  Events events;
  SsoListeners listeners;
  std::uint16_t ports[3];
  for (auto& port : ports) port = listeners.start(events.emitter()).value();
  EXPECT_TRUE(ports[0] != ports[1] && ports[1] != ports[2] && ports[0] != ports[2]);
  ASSERT_EQ(listeners.running(), 3u);
  EXPECT_EQ(send_and_read(ports[1], "GET /?token=t1&client_id=c1 HTTP/1.1\r\n\r\n"),
            build_sso_success_response());
  EXPECT_TRUE(eventually([&] { return listeners.running() == 0; }));
  EXPECT_TRUE(loopback_refused(ports[0]));
  EXPECT_TRUE(loopback_refused(ports[2]));
  auto seen = events.wait_for(2, 200ms);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (SsoLoginPayload{"c1", "t1"}));
}

// A rejected callback is no sign-in: the other listeners go on waiting and can still complete.
TEST(SsoListenerCompletion, RejectionLeavesTheOthersWaiting) {
  Events events;
  SsoListeners listeners;
  std::uint16_t first = listeners.start(events.emitter()).value();
  std::uint16_t second = listeners.start(events.emitter()).value();
  EXPECT_EQ(send_and_read(second, "GET /?client_id=c HTTP/1.1\r\n\r\n"), sso_rejection_response());
  ASSERT_TRUE(eventually([&] { return listeners.running() == 1; }));
  EXPECT_EQ(send_and_read(first, "GET /?token=t&client_id=c HTTP/1.1\r\n\r\n"), build_sso_success_response());
  EXPECT_EQ(events.wait_for(1).size(), 1u);
}

// Closing the pending listeners from outside (a password sign-in) ends each of them without an event;
// listeners started afterwards wait as usual.
TEST(SsoListenerCompletion, ClosePendingFromOutside) {
  Events events;
  SsoListeners listeners;
  std::uint16_t a = listeners.start(events.emitter()).value();
  std::uint16_t b = listeners.start(events.emitter()).value();
  listeners.close_pending();
  EXPECT_TRUE(eventually([&] { return listeners.running() == 0; }));
  EXPECT_TRUE(loopback_refused(a));
  EXPECT_TRUE(loopback_refused(b));
  std::uint16_t later = listeners.start(events.emitter()).value();
  EXPECT_EQ(send_and_read(later, "GET /?token=t&client_id=c HTTP/1.1\r\n\r\n"), build_sso_success_response());
  auto seen = events.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (SsoLoginPayload{"c", "t"}));
}

}  // namespace
}  // namespace orvanel::lib

// TCP on 127.0.0.1: the listening socket of the browser sign-in and of the one-shot forwarding page, its
// connections, and the bounds (a deadline, a wake signal) that end their waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/result.hpp"

namespace orvanel::platform {

// A descriptor that becomes readable, for good, once raised: it wakes a thread out of its wait.
class WakeSignal {
 public:
  WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool ok() const { return fd_.valid(); }
  // The system's text for why it could not be made, when not ok().
  const std::string& failure() const { return failure_; }
  int fd() const { return fd_.get(); }
  void raise();

 private:
  UniqueFd fd_;
  std::string failure_;
};

// What ends a wait: its deadline, and (when given) a wake signal raised meanwhile.
struct WaitBounds {
  std::chrono::steady_clock::time_point deadline;
  const WakeSignal* wake = nullptr;
};

// Sends all the bytes on a connected stream socket (the single-instance hand-over's too), going on after
// partial sends and interrupted calls; any other failure ends it and answers false. Never raises SIGPIPE.
bool send_all(int fd, std::string_view bytes);

// One accepted connection; closed with the object.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  // What one receive gives without waiting: the count (0 when the peer has closed), nothing when nothing
  // has arrived yet; a failed receive answers 0, as an ended connection.
  std::optional<std::size_t> receive_now(std::span<char> buffer);
  bool send_all(std::string_view bytes) { return platform::send_all(fd_.get(), bytes); }
  // Whether the other end is a process of this user's, as the kernel's socket tables say (an IPv4 or IPv6
  // peer, v4-mapped addresses included); false when the tables do not show it.
  bool from_this_user() const;
  // For a wait on many descriptors at once.
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// A close-on-exec, non-blocking listening socket on 127.0.0.1 at a port the system picks.
class LoopbackSocket {
 public:
  // The failure is the system's text for the failed step (the port that cannot be read is said so).
  static Result<LoopbackSocket> open();

  std::uint16_t port() const { return port_; }
  // A connection that is waiting already, taken without waiting; nothing when none waits.
  std::optional<LoopbackConnection> accept_waiting();
  int fd() const { return fd_.get(); }

 private:
  LoopbackSocket(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// What ended a wait on a listener and its connections. Nothing set: the deadline passed.
struct LoopbackActivity {
  bool stop = false;                  // the wake signal was raised, or the wait itself failed
  bool incoming = false;              // connections wait at the listener
  std::vector<std::size_t> readable;  // the indices of the connections with bytes to read, or ended
};

// Waits within the bounds until a connection waits at the listener or one of the connections (their
// descriptors, fd()) has something to read or has ended. One thread serves them all, so that a silent peer
// holds up none of the others.
LoopbackActivity wait_for_activity(const LoopbackSocket& listener, std::span<const int> connection_fds,
                                   const WaitBounds& bounds);

}  // namespace orvanel::platform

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

  // Waits within the bounds until something arrives, then takes what one receive gives, at most the
  // buffer's size: the count (0 when the peer has closed), or nothing when the bounds ended the wait or
  // the receive failed.
  std::optional<std::size_t> receive_once(std::span<char> buffer, const WaitBounds& bounds);
  // What one receive gives without waiting: the count (0 when the peer has closed), nothing when nothing
  // has arrived yet; a failed receive answers 0, as an ended connection.
  std::optional<std::size_t> receive_now(std::span<char> buffer);
  bool send_all(std::string_view bytes) { return platform::send_all(fd_.get(), bytes); }
  // Whether the other end is a process of this user's, as the kernel's socket table says; false when the
  // table does not show it.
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
  // Waits within the bounds for a connection and accepts it; nothing when the bounds end the wait or the
  // accept fails (an interrupted accept, or one that found nothing after all, waits again).
  std::optional<LoopbackConnection> accept(const WaitBounds& bounds);
  // A connection that is waiting already, taken without waiting; nothing when none waits.
  std::optional<LoopbackConnection> accept_waiting();
  int fd() const { return fd_.get(); }

 private:
  LoopbackSocket(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace orvanel::platform

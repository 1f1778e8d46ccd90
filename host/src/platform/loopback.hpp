// TCP on 127.0.0.1: the listening sockets of the browser sign-in and of the one-shot forwarding page.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::platform {

struct LoopbackSocket {
  int fd = -1;
  std::uint16_t port = 0;
};

// A close-on-exec, non-blocking listening socket on 127.0.0.1 at a port the system picks. The failure is the system's
// text for the failed step (the port that cannot be read is said so).
Result<LoopbackSocket> listen_on_loopback();

enum class Readiness { Readable, Woken, Expired, Failed };

// Waits until fd can be read, wake_fd (when not -1) can be read, or the deadline has passed.
Readiness wait_readable(int fd, int wake_fd, std::chrono::steady_clock::time_point deadline);

// Sends all the bytes, going on after partial sends and interrupted calls; any other failure ends it and
// answers false. Never raises SIGPIPE.
bool send_all(int fd, std::string_view bytes);

// The user that owns the other end of an accepted TCP connection on the loopback interface, as the
// kernel's socket table says; nothing when the table does not show it.
std::optional<uid_t> loopback_peer_uid(int connection_fd);

// A file descriptor that becomes readable, for good, once raised: it wakes a thread out of its poll().
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void raise();

 private:
  int fd_;
};

// Closes a descriptor when it leaves scope, unless released.
struct FdGuard {
  int fd = -1;
  ~FdGuard();
  int release();
};

}  // namespace orvanel::platform

// Shared pieces of the CUPS backend (cups_*.cpp only): a connection of the backend's own to the server,
// the SIGPIPE guard every libcups call runs under, and the reading of libcups' error state.
#pragma once

#include <cups/cups.h>
#include <pthread.h>
#include <signal.h>

#include <memory>
#include <string>

#include "printers/printers_error.hpp"

namespace orvanel::printers::cups {

// libcups writes with plain send(): a server that goes away mid-request would raise SIGPIPE and end
// the whole program. The signal is blocked on this thread for the call and a pending one dropped.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// The agent runs unattended: a server asking for a password gets none instead of a prompt on a
// terminal nobody watches. The callback is per thread in libcups, so it is set per operation.
struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

// A new connection to the server that CUPS_SERVER (or the client configuration) names; null when there is
// none to be had within connect_ms. The agent runs unattended, so a server asking for a password gets none.
Http connect_server(int connect_ms = 30'000);

bool ipp_ok(ipp_status_t status);
// libcups' words for the last failed request on this thread, "unknown error" after a success.
std::string cups_error_text();

// A failed spooler step, in the spooler's own words.
inline PrintersError spooler_error(std::string words, PrintersErrorKind kind = PrintersErrorKind::JobFailure) {
  return make_printers_error(std::move(words), kind);
}

}  // namespace orvanel::printers::cups

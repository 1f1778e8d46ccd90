// A one-shot page on 127.0.0.1 that sends the browser on to an address carrying a secret, so that the
// browser's command line (which every local user can read in /proc) holds only the page's own address.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace orvanel::platform {

// How long the page waits for the browser to read it.
inline constexpr std::chrono::minutes kForwardPageLifetime{2};

class ForwardPage {
 public:
  // Listens on 127.0.0.1 at a port the system picks, under an unguessable path, on a thread of its own.
  // It answers the first request for that path from a process of this user (the kernel's socket table
  // names each connection's owner; others are dropped unanswered) with a redirect to target, then closes.
  // Unread, it closes at the end of its lifetime.
  static Result<ForwardPage> serve(std::string target, std::chrono::milliseconds lifetime = kForwardPageLifetime);

  // "http://127.0.0.1:<port>/<path>": what the browser is given in place of target.
  const std::string& address() const { return address_; }
  // Closes the page now (the browser could not be started).
  void cancel();

 private:
  struct State;
  ForwardPage(std::string address, std::shared_ptr<State> state)
      : address_(std::move(address)), state_(std::move(state)) {}
  std::string address_;
  std::shared_ptr<State> state_;
};

// The redirect the page answers with: a 303 to target (bytes a header cannot carry percent-encoded), never
// stored by the browser, with a plain link to target as its body.
std::string forward_reply(const std::string& target);

}  // namespace orvanel::platform

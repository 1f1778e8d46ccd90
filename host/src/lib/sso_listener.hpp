// Browser sign-in: a one-shot loopback listener that receives the service's callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/loopback.hpp"
#include "platform/result.hpp"

namespace orvanel::lib {

struct SsoLoginPayload {
  std::string client_id;
  std::string socket_token;

  bool operator==(const SsoLoginPayload&) const = default;
};

// Emits the event "sso_login_success" with its payload; called from the listener's own thread.
using SsoEmitter = std::function<void(const SsoLoginPayload&)>;

// How long a listener waits for the browser's callback, the read of its request included. Anyone on the
// machine who finds the port can answer it, so it does not wait for ever.
inline constexpr std::chrono::minutes kSsoListenerLifetime{10};
// How long a connection may take to send its request before it is closed unanswered.
inline constexpr std::chrono::seconds kSsoRequestLimit{10};

// The browser sign-in listeners that are still waiting. Each runs on a thread of its own; it ends after its
// one request, at the end of its lifetime (closing its socket, emitting nothing), or when a sign-in has
// completed elsewhere (close_pending). A listener whose callback succeeds closes all the others.
class SsoListeners {
 public:
  explicit SsoListeners(std::chrono::milliseconds lifetime = kSsoListenerLifetime,
                        std::chrono::milliseconds request_limit = kSsoRequestLimit);
  // Closes the pending listeners and waits until their threads have emitted whatever they still emit.
  ~SsoListeners();
  SsoListeners(const SsoListeners&) = delete;
  SsoListeners& operator=(const SsoListeners&) = delete;

  // Binds 127.0.0.1 port 0, starts serve_sso_callback on a thread of its own, answers the port.
  Result<std::uint16_t> start(SsoEmitter emit);
  // A sign-in has completed: every listener still waiting closes without an event.
  void close_pending();
  // Listeners whose thread has not ended yet.
  std::size_t running() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// The program's own listeners, for the command table and the password sign-in.
SsoListeners& sso_listeners();
// sso_listeners().start(emit).
Result<std::uint16_t> start_sso_server(SsoEmitter emit);

// Serves a listening socket until one request of this user's has been answered; the caller keeps and
// closes the socket. Connections of other users, and those that end or send nothing within request_limit,
// are closed without an answer while the listener goes on waiting; several are watched at once, so a
// silent one holds up none of the others. The bounds end the wait: the listener's deadline, and its wake
// signal raised when it must close. Answers the two values when the callback succeeded (the success page
// has been sent), else nothing: a rejected request, or a wait that ended by the bounds.
std::optional<SsoLoginPayload> serve_sso_callback(platform::LoopbackSocket& listener,
                                                  const platform::WaitBounds& bounds,
                                                  std::chrono::milliseconds request_limit = kSsoRequestLimit);

// The event's payload as the page receives it: {"client_id":...,"socket_token":...}, compact.
std::string sso_login_payload_to_json(const SsoLoginPayload& payload);

// The reply that carries the success page, with its Content-Length.
std::string build_sso_success_response();
// The fixed 82-byte reply to every request that does not carry both values.
std::string_view sso_rejection_response();

// The decision on the bytes of the one read: both values when the request line's target carries a
// non-empty `token` and `client_id`, else nothing (the request is rejected).
std::optional<SsoLoginPayload> parse_sso_callback_request(std::string_view request_bytes);

}  // namespace orvanel::lib

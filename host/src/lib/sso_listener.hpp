// Browser sign-in: a one-shot loopback listener that receives the service's callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace orvanel::lib {

struct SsoLoginPayload {
  std::string client_id;
  std::string socket_token;
};

// Emits the event "sso_login_success" with its payload; called from the listener's own thread.
using SsoEmitter = std::function<void(const SsoLoginPayload&)>;

// Binds 127.0.0.1 port 0, starts serve_sso_callback on a thread of its own, answers the port.
Result<std::uint16_t> start_sso_server(SsoEmitter emit);

}  // namespace orvanel::lib

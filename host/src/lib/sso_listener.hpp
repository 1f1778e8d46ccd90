// Browser sign-in: a one-shot loopback listener that receives the service's callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::lib {

struct SsoLoginPayload {
  std::string client_id;
  std::string socket_token;

  bool operator==(const SsoLoginPayload&) const = default;
};

// Emits the event "sso_login_success" with its payload; called from the listener's own thread.
using SsoEmitter = std::function<void(const SsoLoginPayload&)>;

// Binds 127.0.0.1 port 0, starts serve_sso_callback on a thread of its own, answers the port.
Result<std::uint16_t> start_sso_server(SsoEmitter emit);

// Serves the one connection of a listening socket (taking ownership of it), then closes it.
// Blocks the calling thread until a connection arrives.
void serve_sso_callback(int listener_fd, const SsoEmitter& emit);

// The event's payload as the page receives it: {"client_id":...,"socket_token":...}, compact.
std::string sso_login_payload_to_json(const SsoLoginPayload& payload);

// The reply that carries the success page, with its Content-Length.
std::string build_sso_success_response();
// The fixed 82-byte reply to every request that does not carry both values.
std::string_view sso_rejection_response();

// The decision on the bytes of the one read: both values when the request line's target carries a
// non-empty `token` and `client_id`, else nothing (the request is rejected).
std::optional<SsoLoginPayload> parse_sso_callback_request(std::string_view request_bytes);

// The query of "http://localhost" + target as a WHATWG URL parser finds it (without "?"); an empty
// optional inside when the URL has no query; failure when the text does not parse as a URL.
Result<std::optional<std::string>> callback_url_query(std::string_view target);

// application/x-www-form-urlencoded pairs, decoded as the WHATWG URL standard defines.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace orvanel::lib

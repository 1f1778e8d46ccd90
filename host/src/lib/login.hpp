// Password sign-in against the service's REST route.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace orvanel::lib {

struct LoginPayload {
  std::string username;
  std::string password;

  bool operator==(const LoginPayload&) const = default;
};

struct LoginResponse {
  bool success = false;
  std::string client_id;
  std::string socket_token;
  std::string user_display_name;
  std::string user_email;

  bool operator==(const LoginResponse&) const = default;
};

// The command argument `payload`, already parsed; the error is the record reader's own text.
Result<LoginPayload> login_payload_from_value(const nlohmann::json& value);
std::string login_payload_to_json(const LoginPayload& payload);
Result<LoginResponse> login_response_from_json(std::string_view text);
std::string login_response_to_json(const LoginResponse& response);

// Runs on a task thread: one POST to the service, answered with its LoginResponse or the error text.
// A successful sign-in closes the browser sign-in listeners still waiting.
Result<LoginResponse> login_user(const LoginPayload& payload);

// Bounds on one sign-in exchange; login_user uses the defaults.
struct LoginLimits {
  long connect_timeout_ms = platform::kConnectTimeoutMs;
  long total_timeout_ms = 60'000;
};
Result<LoginResponse> login_user(const LoginPayload& payload, const LoginLimits& limits);

// The service's answer turned into the call's outcome: a 2xx body read as a LoginResponse, any other
// status turned into its error text.
Result<LoginResponse> login_outcome(long status, std::string_view body_text);


}  // namespace orvanel::lib

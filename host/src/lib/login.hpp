// Password sign-in against the service's REST route.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.hpp"

namespace orvanel::lib {

struct LoginPayload {
  std::string username;
  std::string password;
};

struct LoginResponse {
  bool success = false;
  std::string client_id;
  std::string socket_token;
  std::string user_display_name;
  std::string user_email;
};

// The command argument `payload`, already parsed; the error is the record reader's own text.
Result<LoginPayload> login_payload_from_value(const nlohmann::json& value);
std::string login_payload_to_json(const LoginPayload& payload);
Result<LoginResponse> login_response_from_json(std::string_view text);
std::string login_response_to_json(const LoginResponse& response);

// Runs on a task thread: one POST to the service, answered with its LoginResponse or the error text.
Result<LoginResponse> login_user(const LoginPayload& payload);

}  // namespace orvanel::lib

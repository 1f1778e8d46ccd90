// Password sign-in: the LoginPayload posted to the service, its answer read as a LoginResponse.
#include "lib/login.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/value.hpp"
#include "lib/sso_listener.hpp"
#include "platform/http_client.hpp"
#include "platform/service_config.hpp"
#include "platform/utf8.hpp"

namespace orvanel::lib {
namespace {

// Appended to the site origin from the service addresses to form the sign-in URL.
constexpr std::string_view kSignInPath = "/wp-json/tessaly-auth/v1/me";

// Built once and maps the JSON members username and password onto the struct; it reads the command
// argument and writes the request body.
const json::Record<LoginPayload>& login_payload_record() {
  static const auto record = json::Record<LoginPayload>("LoginPayload")
                                 .text("username", &LoginPayload::username)
                                 .text("password", &LoginPayload::password);
  return record;
}

// Maps the five members of the service's answer; the same record writes the reply that goes back
// to the console.
const json::Record<LoginResponse>& login_response_record() {
  static const auto record = json::Record<LoginResponse>("LoginResponse")
                                 .boolean("success", &LoginResponse::success)
                                 .text("client_id", &LoginResponse::client_id)
                                 .text("socket_token", &LoginResponse::socket_token)
                                 .text("user_display_name", &LoginResponse::user_display_name)
                                 .text("user_email", &LoginResponse::user_email);
  return record;
}

// The error text of an answer outside 200..299.
std::string refusal_text(long status, std::string_view body_text) {
  // Example: status 401 with body {"message":"Bad password"} gives Bad password; a message that is
  // not a string gives Authentication failed; a body that is not an object, or has no message,
  // gives the text with the HTTP code.
  auto value = json::parse_value(body_text);
  if (value.ok() && value->is_object()) {
    auto message = value->find("message");
    if (message != value->end()) {
      return message->is_string() ? message->get<std::string>() : "Authentication failed";
    }
  }
  return "Authentication failed with HTTP code " + platform::http_status_text(status);
}

}  // namespace

Result<LoginPayload> login_payload_from_value(const nlohmann::json& value) {
  return login_payload_record().from_value(value);
}

std::string login_payload_to_json(const LoginPayload& payload) { return login_payload_record().to_json(payload); }

Result<LoginResponse> login_response_from_json(std::string_view text) {
  return login_response_record().from_text(text);
}

std::string login_response_to_json(const LoginResponse& response) {
  return login_response_record().to_json(response);
}

Result<LoginResponse> login_outcome(long status, std::string_view body_text) {
  // Any status outside 200..299 fails even when its body would read as a LoginResponse; for
  // example, 302 goes to refusal_text.
  if (status < 200 || status > 299) return fail(refusal_text(status, body_text));
  auto response = login_response_from_json(body_text);
  // A 2xx body that does not read as a LoginResponse fails with the reader's own text behind this
  // prefix.
  if (!response.ok()) return fail("Failed to parse response: " + response.error());
  return response;
}

Result<LoginResponse> login_user(const LoginPayload& payload) { return login_user(payload, LoginLimits{}); }

Result<LoginResponse> login_user(const LoginPayload& payload, const LoginLimits& limits) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = platform::service_addresses().site_origin + std::string(kSignInPath);
  request.json_body = login_payload_to_json(payload);
  request.connect_timeout_ms = limits.connect_timeout_ms;
  request.total_timeout_ms = limits.total_timeout_ms;
  // A transport failure and a body read error are both returned before the status is looked at.
  auto answer = platform::http_send(request);
  if (!answer.ok()) return answer.failure();
  if (answer->body_error) return fail(*answer->body_error);
  const auto& body = answer->body;
  // The body bytes are turned into text with utf8_lossy before the status and JSON checks.
  auto outcome = login_outcome(
      answer->status, platform::utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
  // Signed in: a browser sign-in still waiting must not replace these credentials later.
  if (outcome) sso_listeners().close_pending();
  return outcome;
}


}  // namespace orvanel::lib

#include "lib/login.hpp"

#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"
#include "platform/service_config.hpp"
#include "storage/strict_json.hpp"

namespace orvanel::lib {
namespace {

namespace sj = storage::json;

constexpr std::string_view kSignInPath = "/wp-json/tessaly-auth/v1/me";

const sj::Record<LoginPayload>& login_payload_record() {
  static const auto record = sj::Record<LoginPayload>("LoginPayload")
                                 .text("username", &LoginPayload::username)
                                 .text("password", &LoginPayload::password);
  return record;
}

const sj::Record<LoginResponse>& login_response_record() {
  static const auto record = sj::Record<LoginResponse>("LoginResponse")
                                 .boolean("success", &LoginResponse::success)
                                 .text("client_id", &LoginResponse::client_id)
                                 .text("socket_token", &LoginResponse::socket_token)
                                 .text("user_display_name", &LoginResponse::user_display_name)
                                 .text("user_email", &LoginResponse::user_email);
  return record;
}

// The error text of an answer outside 200..299.
std::string refusal_text(long status, std::string_view body_text) {
  auto value = sj::parse_value(body_text);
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
  if (status < 200 || status > 299) return fail(refusal_text(status, body_text));
  auto response = login_response_from_json(body_text);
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
  auto answer = platform::http_send(request);
  if (!answer.ok()) return answer.failure();
  if (answer->body_error) return fail(*answer->body_error);
  const auto& body = answer->body;
  return login_outcome(answer->status,
                       utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
}

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The bounds of the first continuation byte exclude overlong forms, surrogates and values past U+10FFFF.
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    while (need > 0 && seen < need && j < in.size()) {
      auto c = static_cast<unsigned char>(in[j]);
      if (c < low || c > high) break;
      low = 0x80;
      high = 0xBF;
      ++j;
      ++seen;
    }
    if (need > 0 && seen == need) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;  // one replacement per maximal invalid subpart; the byte that broke it is read again
    }
    i = j;
  }
  return out;
}

}  // namespace orvanel::lib

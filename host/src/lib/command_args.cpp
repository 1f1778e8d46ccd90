#include "lib/command_args.hpp"

namespace orvanel::lib {

CommandArgs::CommandArgs(std::string_view command, const nlohmann::json& args, bool bytes_payload)
    : command_(command), args_(args), bytes_payload_(bytes_payload) {}

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Failure CommandArgs::key_error(std::string_view key, std::string_view cause) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause));
}

Failure CommandArgs::missing(std::string_view key) const {
  return key_error(key, "command " + command_ + " missing required key " + std::string(key));
}

Failure CommandArgs::bytes_error(std::string_view key) const {
  return key_error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
}

Result<std::string> CommandArgs::required_text(std::string_view key) const {
  if (bytes_payload_) return bytes_error(key);
  const nlohmann::json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return key_error(key, "invalid type: " + describe_found(*v) + ", expected a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  if (bytes_payload_) return bytes_error(key);
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return key_error(key, "invalid type: " + describe_found(*v) + ", expected a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<const nlohmann::json*> CommandArgs::member(std::string_view key) const {
  if (bytes_payload_) return bytes_error(key);
  const nlohmann::json* v = find(key);
  if (!v) return missing(key);
  return v;
}

Result<storage::TamselSettings> CommandArgs::settings(std::string_view key) const {
  auto v = member(key);
  if (!v) return v.failure();
  const nlohmann::json& value = **v;
  Result<storage::TamselSettings> read =
      value.is_object()  ? storage::tamsel_settings_from_object(value)
      : value.is_array() ? storage::tamsel_settings_from_array(value)
                         : Result<storage::TamselSettings>(
                               fail("invalid type: " + describe_found(value) + ", expected struct TamselSettings"));
  if (!read) return key_error(key, read.error());
  return read;
}

std::string describe_found(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      // Shortest form that reads back, always with a fraction or exponent (7.0, 1000.0, 2.5).
      std::string text = value.dump();
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "bytes";
  }
}

}  // namespace orvanel::lib

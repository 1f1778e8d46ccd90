// The argument readers and their error texts.
#include "bridge/command_args.hpp"

#include "json/found.hpp"

namespace orvanel::bridge {

// args_ keeps a reference, so the call's arguments must outlive this reader; take_text moves text
// out of them.
CommandArgs::CommandArgs(std::string_view command, nlohmann::json& args, bool bytes_payload)
    : command_(command), args_(args), bytes_payload_(bytes_payload) {}

nlohmann::json* CommandArgs::find(std::string_view key) const {
  // Arguments that are not an object, such as an array or null, find no key, so every required
  // read reports the key as missing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Failure CommandArgs::key_error(std::string_view key, std::string_view cause) const {
  // Example: a missing "url" for command "open_url" gives "invalid args `url` for command
  // `open_url`: command open_url missing required key url".
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause));
}

Failure CommandArgs::missing(std::string_view key) const {
  return key_error(key, "command " + command_ + " missing required key " + std::string(key));
}

Failure CommandArgs::bytes_error(std::string_view key) const {
  return key_error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
}

Result<nlohmann::json*> CommandArgs::text_member(std::string_view key) const {
  // With a bytes payload, every named read fails before the key is looked up.
  if (bytes_payload_) return bytes_error(key);
  nlohmann::json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return key_error(key, json::invalid_type_message(*v, "a string"));
  return v;
}

Result<std::string> CommandArgs::required_text(std::string_view key) const {
  auto v = text_member(key);
  if (!v) return v.failure();
  return (*v)->get<std::string>();
}

Result<std::string> CommandArgs::take_text(std::string_view key) {
  auto v = text_member(key);
  if (!v) return v.failure();
  // get_ref yields the stored string itself, so the move empties the member. A second take of the
  // same key then succeeds with empty text.
  return std::move((*v)->get_ref<std::string&>());
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  if (bytes_payload_) return bytes_error(key);
  const nlohmann::json* v = find(key);
  // A present null counts as absent here. member returns a null as present, and required_text
  // refuses it because it is not a string.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return key_error(key, json::invalid_type_message(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<const nlohmann::json*> CommandArgs::member(std::string_view key) const {
  if (bytes_payload_) return bytes_error(key);
  const nlohmann::json* v = find(key);
  if (!v) return missing(key);
  return v;
}

}  // namespace orvanel::bridge

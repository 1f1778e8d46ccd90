// The settings record as a command argument.
#include "lib/command_args.hpp"

#include "json/found.hpp"

namespace orvanel::lib {

// Reads the member under key and hands it to the reader that matches its JSON form.
Result<storage::TamselSettings> settings_arg(const CommandArgs& args, std::string_view key) {
  auto v = args.member(key);
  if (!v) return v.failure();
  const nlohmann::json& value = **v;
  // Objects and arrays go to their own readers; any other JSON type, such as a string, number or
  // null, fails with the type message naming TamselSettings.
  Result<storage::TamselSettings> read =
      value.is_object()  ? storage::tamsel_settings_from_object(value)
      : value.is_array() ? storage::tamsel_settings_from_array(value)
                         : Result<storage::TamselSettings>(
                               fail(json::invalid_type_message(value, "struct TamselSettings")));
  // Both kinds of failure are wrapped by key_error together with the key.
  if (!read) return args.key_error(key, read.error());
  return read;
}

}  // namespace orvanel::lib

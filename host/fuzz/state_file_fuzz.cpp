// Any bytes as a state file: the reader answers a state or a message with its position, never crashes, and
// a state it accepts is written and read back unchanged. The generic value reader agrees with nlohmann/json
// on what it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/records.hpp"
#include "json/value.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel::storage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto state = app_state_from_json(text);
  if (state.ok()) {
    AppState s = *state;
    s.settings.socket_token.clear();  // the file form never holds the token
    auto again = app_state_from_json(app_state_to_json(s));
    check(again.ok() && *again == s);
    check(nlohmann::json::accept(tamsel_settings_to_json(state->settings)));
    check(nlohmann::json::accept(print_logs_to_json(state->print_logs)));
  } else {
    check(state.error().find(" at line ") != std::string::npos);
  }

  auto value = orvanel::json::parse_value(text);
  if (value.ok()) {
    // Both read RFC 8259 strictly; the program's reader only adds the nesting limit, so what it accepts
    // nlohmann/json accepts too, with the same value (a name repeated keeps its last value in both).
    auto theirs = nlohmann::json::parse(text, nullptr, false);
    check(!theirs.is_discarded() && theirs == *value);
    if (value->is_object()) (void)tamsel_settings_from_object(*value);
    if (value->is_array()) (void)tamsel_settings_from_array(*value);
  }
  return 0;
}

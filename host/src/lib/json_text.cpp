// Compact JSON strings for the command replies, written by the JSON module's rules.
#include "lib/json_text.hpp"

#include "json/escape.hpp"

namespace orvanel::lib {

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  json::append_json_string(out, text);
  return out;
}

}  // namespace orvanel::lib

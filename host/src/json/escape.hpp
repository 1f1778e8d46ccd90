// JSON strings as the program writes them, in records and in replies.
#pragma once

#include <string>
#include <string_view>

namespace orvanel::json {

// Appends s as a JSON string: quotation mark and backslash escaped, \b \t \n \f \r, every other control
// character as \u00xx; everything else (solidus, U+007F, all of UTF-8) unchanged.
void append_json_string(std::string& out, std::string_view s);

}  // namespace orvanel::json

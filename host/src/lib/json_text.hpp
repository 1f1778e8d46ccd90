// Small pieces of compact JSON text for replies.
#pragma once

#include <string>
#include <string_view>

namespace orvanel::lib {

// A JSON string: quotation mark, backslash and control characters escaped, everything else as UTF-8
// (bytes that are not UTF-8 become U+FFFD).
std::string json_string(std::string_view text);

}  // namespace orvanel::lib

// Small pieces of compact JSON text for replies.
#pragma once

#include <string>
#include <string_view>

namespace orvanel::lib {

// A JSON string, written by the same rules as the stored records: quotation mark, backslash and control
// characters escaped, everything else unchanged.
std::string json_string(std::string_view text);

}  // namespace orvanel::lib

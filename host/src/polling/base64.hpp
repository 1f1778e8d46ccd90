// Strict standard base64 (RFC 4648 alphabet, "=" padding present and canonical, unused low bits zero).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::polling {

// Fails with "Invalid symbol {byte}, offset {offset}.", "Invalid last symbol {byte}, offset {offset}.",
// "Invalid input length: {n}" or "Invalid padding"; offsets count bytes of text from 0.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace orvanel::polling

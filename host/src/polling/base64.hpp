// Strict standard base64 (RFC 4648 alphabet, "=" padding present and canonical, unused low bits zero).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::polling {

// Fails with "Invalid symbol {byte}, offset {offset}.", "Invalid last symbol {byte}, offset {offset}.",
// "Invalid input length: {n}" or "Invalid padding"; offsets count bytes of text from 0.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same decoding of text[start, start + length), written over the start of text itself, so that a large
// job needs no second buffer; the text is spent either way. Answers the decoded bytes, a view into text.
Result<std::span<const std::uint8_t>> base64_decode_in_place(std::string& text, std::size_t start,
                                                             std::size_t length);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace orvanel::polling

// Strict standard base64 (RFC 4648 alphabet, "=" padding present and canonical, unused low bits zero).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "printing/print_failures.hpp"

namespace orvanel::polling {

// Fails with an invalid symbol or last symbol and its offset, an invalid length, or invalid padding; offsets
// count bytes of text from 0 (the catalogue words them).
using printing::Base64Failure;
Result<std::vector<std::uint8_t>, Base64Failure> base64_decode(std::string_view text);
// The same decoding of text[start, start + length), written over the start of text itself, so that a large
// job needs no second buffer; the text is spent either way. Answers the decoded bytes, a view into text.
Result<std::span<const std::uint8_t>, Base64Failure> base64_decode_in_place(std::string& text, std::size_t start,
                                                                            std::size_t length);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace orvanel::polling

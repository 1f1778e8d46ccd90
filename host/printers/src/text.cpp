#include "text.hpp"

#include <cstdint>

namespace orvanel::printers {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there. Bytes 0xC0, 0xC1 and
// 0xF5..0xFF never start one; surrogates and code points beyond U+10FFFF are refused by the
// second-byte ranges.
std::size_t valid_sequence(std::string_view text, std::size_t i, std::size_t& bad_prefix) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  bad_prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const std::uint8_t next = byte(i + k);
    const std::uint8_t lo = k == 1 ? low : std::uint8_t{0x80};
    const std::uint8_t hi = k == 1 ? high : std::uint8_t{0xBF};
    if (next < lo || next > hi) return 0;
    bad_prefix = k + 1;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad_prefix = 1;
    const std::size_t length = valid_sequence(text, i, bad_prefix);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += bad_prefix;
    }
  }
  return out;
}

std::string utf8_truncate(std::string_view valid_utf8, std::size_t max_bytes) {
  if (valid_utf8.size() <= max_bytes) return std::string(valid_utf8);
  std::size_t end = max_bytes;
  // Step back over continuation bytes so the cut falls before a lead byte.
  while (end > 0 && (static_cast<std::uint8_t>(valid_utf8[end]) & 0xC0) == 0x80) --end;
  return std::string(valid_utf8.substr(0, end));
}

}  // namespace orvanel::printers

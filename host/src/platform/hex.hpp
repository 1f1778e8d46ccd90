// Hexadecimal: one digit's value, for the readers of escapes (JSON's \u, a URL's %XX), and bytes written as
// digits.
#pragma once

#include <string>
#include <string_view>

namespace orvanel::platform {

// The digit's value, 0 to 15, or -1 when the character is not a hexadecimal digit.
constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr int hex_value(char c) {
  return hex_value(static_cast<unsigned char>(c));
}

// Two digits a byte, high half first.
inline std::string hex_text(std::string_view bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace orvanel::platform

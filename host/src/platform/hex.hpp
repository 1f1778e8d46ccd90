// One hexadecimal digit's value, for the readers of escapes (JSON's \u, a URL's %XX).
#pragma once

namespace orvanel::platform {

// The digit's value, 0 to 15, or -1 when the character is not a hexadecimal digit.
constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr int hex_value(char c) { return hex_value(static_cast<unsigned char>(c)); }

}  // namespace orvanel::platform

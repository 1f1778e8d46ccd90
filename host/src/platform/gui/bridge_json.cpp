// Mending the web view's JSON text of a command call (lone surrogate escapes).
#include "platform/gui/bridge_json.hpp"

#include "platform/hex.hpp"

#include <algorithm>
#include <cstddef>

namespace orvanel::platform::gui {
namespace {


// The code unit of the \uXXXX escape at i, or -1 when there is none there.
long escape_at(std::span<const char> s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int d = hex_value(s[i + k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool is_high(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void replace_lone_surrogate_escapes(std::span<char> json) {
  std::size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '\\') {
      ++i;
      continue;
    }
    const long unit = escape_at(json, i);
    if (unit < 0) {
      i += 2;  // any other escape pair, an escaped backslash included
      continue;
    }
    if (is_high(unit) && is_low(escape_at(json, i + 6))) {
      i += 12;
      continue;
    }
    if (is_high(unit) || is_low(unit))
      std::copy_n("FFFD", 4, json.begin() + static_cast<std::ptrdiff_t>(i + 2));
    i += 6;
  }
}

}  // namespace orvanel::platform::gui

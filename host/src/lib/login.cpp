#include "lib/login.hpp"

namespace orvanel::lib {

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The bounds of the first continuation byte exclude overlong forms, surrogates and values past U+10FFFF.
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    while (need > 0 && seen < need && j < in.size()) {
      auto c = static_cast<unsigned char>(in[j]);
      if (c < low || c > high) break;
      low = 0x80;
      high = 0xBF;
      ++j;
      ++seen;
    }
    if (need > 0 && seen == need) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;  // one replacement per maximal invalid subpart; the byte that broke it is read again
    }
    i = j;
  }
  return out;
}

}  // namespace orvanel::lib

// A text quoted the way the program's debug-style error texts show one ("say \"hi\"\n" -> "\"say \\\"hi\\\"\\n\""):
// quotation mark, backslash and the usual control characters escaped, other invisible characters as
// \u{hex}, bytes that are not UTF-8 as U+FFFD. Header-only, shared by the printer library too.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace orvanel::platform {

// Characters shown escaped: controls, and marks that would otherwise vanish or attach to the quote.
inline bool shown_escaped(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case 0x00AD: case 0x061C: case 0x180E: case 0xFEFF:
      return true;
    default:
      break;
  }
  return (cp >= 0x0300 && cp <= 0x036F) ||  // combining marks would attach to the quotation mark
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x206F) || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

inline std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  for (std::size_t i = 0; i < s.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    std::size_t len = utf8_sequence(p, end);
    if (len == 0) {  // not UTF-8: shown as the replacement character
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const char32_t cp = utf8_decode(p, len);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (shown_escaped(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace orvanel::platform

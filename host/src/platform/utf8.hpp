// UTF-8 well-formedness and lossy decoding, shared by the state file's reader, the sign-in texts and the
// printer library. Header-only, so the printer library takes no link dependency from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel::platform {

// Length of the well-formed UTF-8 sequence that starts at p (p < end), 0 when it is not one. Overlong
// forms, surrogates and code points above U+10FFFF are not well formed (bytes 0xC0, 0xC1 and 0xF5..0xFF
// never start one; the second-byte ranges refuse the rest). When 0 is answered and maximal_subpart is
// given, it receives the length of the longest start of a well-formed sequence there (at least 1).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end,
                                 std::size_t* maximal_subpart = nullptr) {
  std::size_t dummy = 0;
  std::size_t& bad = maximal_subpart ? *maximal_subpart : dummy;
  bad = 1;
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (p + k >= end) return 0;
    const unsigned char next = p[k];
    if (next < (k == 1 ? lo : 0x80) || next > (k == 1 ? hi : 0xBF)) return 0;
    bad = k + 1;
  }
  return len;
}

// The code point of a well-formed sequence of length len.
inline char32_t utf8_decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
    case 3: return static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    default:
      return static_cast<char32_t>(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                   (p[3] & 0x3F));
  }
}

inline bool valid_utf8(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const auto end = p + s.size();
  while (p < end) {
    std::size_t len = utf8_sequence(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

// The text with every byte sequence that is not well-formed UTF-8 read as U+FFFD, one per maximal
// subpart as the Unicode standard recommends; the byte that broke a sequence is read again.
inline std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (p < end) {
    std::size_t bad = 1;
    std::size_t len = utf8_sequence(p, end, &bad);
    if (len > 0) {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    } else {
      out += kReplacement;
      p += bad;
    }
  }
  return out;
}

// At most max_bytes of valid UTF-8, cut on a character boundary.
inline std::string utf8_truncate(std::string_view valid_utf8_text, std::size_t max_bytes) {
  if (valid_utf8_text.size() <= max_bytes) return std::string(valid_utf8_text);
  std::size_t end = max_bytes;
  // Step back over continuation bytes so the cut falls before a lead byte.
  while (end > 0 && (static_cast<std::uint8_t>(valid_utf8_text[end]) & 0xC0) == 0x80) --end;
  return std::string(valid_utf8_text.substr(0, end));
}

}  // namespace orvanel::platform

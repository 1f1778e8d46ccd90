// The strict base64 decoder, in a buffer of its own or in place.
#include "polling/base64.hpp"

#include <array>
#include <string>
#include <string_view>

namespace orvanel::polling {
namespace {

constexpr std::uint8_t INVALID = 0xFF;
constexpr char PAD = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = INVALID;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto TABLE = make_table();

using Why = Base64Failure::Kind;

Base64Failure invalid_symbol(std::size_t offset, unsigned char byte) {
  return Base64Failure{Why::InvalidSymbol, byte, offset};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at text[i] and its length; length 0 for a byte that starts none.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return {0, 0};
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, len};
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [c, len] = decode_at(text, start);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;  // back to the lead byte of the last code point
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    auto [c, len] = decode_at(text, begin);
    if (len != end - begin || !is_white_space(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

namespace {

// Decodes text into out, which has room for text.size() / 4 * 3 bytes; answers the count written. out may be
// the text's own storage: a quad's symbols are all read before its three bytes are written, and those land
// before the quad, so nothing is overwritten before it has been read.
Result<std::size_t, Base64Failure> decode_into(std::string_view text, std::uint8_t* out) {
  const std::size_t n = text.size();
  // The last quad (or the partial one) may carry padding; everything before it must be plain symbols.
  const std::size_t rem = n % 4;
  const std::size_t tail = n == 0 ? 0 : n - (rem != 0 ? rem : 4);
  std::size_t written = 0;
  for (std::size_t i = 0; i < tail; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto byte = static_cast<unsigned char>(text[i + k]);
      std::uint8_t v = TABLE[byte];
      if (v == INVALID) return invalid_symbol(i + k, byte);
      quad = (quad << 6) | v;
    }
    out[written++] = static_cast<std::uint8_t>(quad >> 16);
    out[written++] = static_cast<std::uint8_t>(quad >> 8);
    out[written++] = static_cast<std::uint8_t>(quad);
  }

  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint32_t bits = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = tail; i < n; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == PAD) {
      // Padding may only follow two or three symbols of the quad.
      if (i - tail < 2) return invalid_symbol(i, byte);
      if (pads++ == 0) first_pad = i;
      continue;
    }
    if (pads > 0) return invalid_symbol(first_pad, PAD);  // symbols after padding
    std::uint8_t v = TABLE[byte];
    if (v == INVALID) return invalid_symbol(i, byte);
    bits |= static_cast<std::uint32_t>(v) << (26 - 6 * symbols);
    last_symbol = byte;
    ++symbols;
  }
  if (n > 0 && symbols < 2) return Base64Failure{Why::InvalidLength, 0, tail + symbols};
  if ((symbols + pads) % 4 != 0) return Base64Failure{Why::InvalidPadding};
  const std::size_t bytes = symbols * 6 / 8;
  // Bits of the last symbol that carry no data must be zero, or the text is not the canonical form.
  if ((bits & (~0u >> (bytes * 8))) != 0) {
    return Base64Failure{Why::InvalidLastSymbol, last_symbol, tail + symbols - 1};
  }
  for (std::size_t k = 0; k < bytes; ++k) out[written++] = static_cast<std::uint8_t>(bits >> (24 - 8 * k));
  return written;
}

}  // namespace

Result<std::vector<std::uint8_t>, Base64Failure> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  auto written = decode_into(text, out.data());
  if (!written) return written.failure();
  out.resize(*written);
  return out;
}

Result<std::span<const std::uint8_t>, Base64Failure> base64_decode_in_place(std::string& text, std::size_t start,
                                                                            std::size_t length) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
  auto written = decode_into(std::string_view(text).substr(start, length), bytes);
  if (!written) return written.failure();
  return std::span<const std::uint8_t>(bytes, *written);
}

}  // namespace orvanel::polling

// The one JSON tokenizer: literals, strings, numbers and separators, kept or skipped, with the syntax
// messages and places that the program's readers have always given.
#include "json/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "platform/hex.hpp"
#include "platform/utf8.hpp"

namespace orvanel::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The bytes a string's run goes over without a second look: ASCII but controls, quotation mark, backslash.
constexpr auto kPlainAscii = [] {
  // Marks true the bytes 0x20 to 0x7F other than quotation mark and backslash. Controls and every
  // byte from 0x80 up stay false, so the fast run stops on them.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Encodes one code point as one to four UTF-8 bytes; U+00E9, for example, becomes 0xC3 0xA9.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a number that does not fit a double is too large rather than too small.
bool is_huge(const char* first, const char* last) {
  std::int64_t point = 0;  // decimal exponent of the first significant digit
  bool seen_nonzero = false, after_dot = false;
  const char* p = first;
  // Only the digits before the exponent and the exponent's value matter. For example, "1e400"
  // gives a sum of 400 and counts as huge, while "1e-400" gives -400 and counts as tiny.
  if (*p == '-') ++p;
  for (; p < last && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      after_dot = true;
    } else if (!seen_nonzero && *p == '0') {
      if (after_dot) --point;
    } else {
      if (!seen_nonzero) seen_nonzero = true;
      else if (!after_dot) ++point;
    }
  }
  // A mantissa of zeros only cannot overflow.
  if (!seen_nonzero) return false;
  std::int64_t exp = 0;
  if (p < last) {
    ++p;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // The exponent is capped at 10^12, so a very long run of exponent digits cannot overflow the
    // int64.
    for (; p < last; ++p) exp = std::min<std::int64_t>(exp * 10 + (*p - '0'), 1'000'000'000'000);
    if (neg) exp = -exp;
  }
  return point + exp > 0;
}

}  // namespace

// --- failures ---------------------------------------------------------------------------------------------

std::string Tokenizer::message() const {
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < err_index_; ++k) {
    if (s_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return err_ + " at line " + std::to_string(line) + " column " + std::to_string(err_index_ - start_of_line);
}

// Only the first failure is kept; later calls just return false, so the message describes the
// earliest fault.
bool Tokenizer::fail_at(std::size_t index, std::string msg) {
  if (!failed_) {
    failed_ = true;
    placed_ = true;
    err_index_ = index;
    err_ = std::move(msg);
  }
  return false;
}

bool Tokenizer::syntax(const char* msg) { return fail_at(i_, msg); }
// Places the failure on the byte that was peeked but not consumed, clamped to the end of the text.
bool Tokenizer::peek_syntax(const char* msg) { return fail_at(std::min(n_, i_ + 1), msg); }

// A sink's refusal has no place yet; place() stamps it with the position current when place() is
// called.
bool Tokenizer::refuse(std::string msg) {
  if (!failed_) {
    failed_ = true;
    placed_ = false;
    err_ = std::move(msg);
  }
  return false;
}

void Tokenizer::place() {
  if (failed_ && !placed_) {
    placed_ = true;
    err_index_ = i_;
  }
}

bool Tokenizer::at_end() {
  // Any non-blank byte after the value is refused and placed on that byte.
  if (peek_blank() >= 0) return peek_syntax("trailing characters");
  return true;
}

// --- literals ---------------------------------------------------------------------------------------------

bool Tokenizer::ident(const char* rest) {
  // Compares the remaining letters one at a time: "nul" fails with the EOF message and "nulx" with
  // "expected ident", placed after the x.
  for (; *rest != '\0'; ++rest) {
    int c = next();
    if (c < 0) return syntax("EOF while parsing a value");
    if (c != *rest) return syntax("expected ident");
  }
  return true;
}

bool Tokenizer::literal(Literal& out) {
  const int c = next();
  // Assumes the caller saw n, t or f; any other first byte is checked against "alse".
  out = c == 'n' ? Literal::null : c == 't' ? Literal::yes : Literal::no;
  return ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
}

// --- strings ----------------------------------------------------------------------------------------------

bool Tokenizer::string(Scan scan, std::string_view& out) {
  return scan == Scan::keep ? scan_string<true>(out) : scan_string<false>(out);
}

template <bool keep>
bool Tokenizer::scan_string(std::string_view& out) {
  // Without escapes, out is a view into the text itself. Under keep, the first escape starts
  // copying the pieces into scratch_, and out then views scratch_, which the next escaped string
  // clears.
  std::size_t start = i_;
  bool copied = false;
  bool bad_utf8 = false;
  for (;;) {
    // The run of plain bytes, counted in a local: the text's bytes may alias the members.
    std::size_t i = i_;
    for (;;) {
      while (i < n_ && kPlainAscii[s_[i]]) ++i;
      if (i == n_ || s_[i] < 0x80) break;
      // Under skip, bytes from 0x80 up pass one at a time without judgement. Under keep, an
      // invalid sequence advances by one byte and marks bad_utf8, and it is reported only at the
      // closing quote, placed after it.
      std::size_t len = keep ? platform::utf8_sequence(s_ + i, s_ + n_) : 1;
      if (len == 0) {
        bad_utf8 = true;
        len = 1;
      }
      i += len;
    }
    i_ = i;
    if (i_ == n_) return syntax("EOF while parsing a string");
    unsigned char c = s_[i_];
    const char* base = reinterpret_cast<const char*>(s_);
    if (c == '"') {
      if (copied) {
        // Appends the plain tail that followed the last escape.
        scratch_.append(base + start, i_ - start);
        out = scratch_;
      } else {
        out = std::string_view(base + start, i_ - start);
      }
      ++i_;
      if (bad_utf8) return syntax("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      // A skipped string copies nothing, but escape(false) still checks the escape's form.
      if (keep) {
        if (!copied) scratch_.clear();
        scratch_.append(base + start, i_ - start);
        copied = true;
      }
      ++i_;
      if (!escape(keep)) return false;
      start = i_;
      continue;
    }
    // A control character: a kept string is refused after it, a skipped one on it.
    if (keep) ++i_;
    return syntax("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool Tokenizer::escape(bool keep) {
  char plain = 0;
  switch (next()) {
    case -1: return syntax("EOF while parsing a string");
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      if (keep) return unicode_escape();
      std::uint32_t ignored = 0;
      return decode_hex(ignored);
    }
    default: return syntax("invalid escape");
  }
  if (keep) scratch_ += plain;
  return true;
}

bool Tokenizer::decode_hex(std::uint32_t& v) {
  // With fewer than four bytes left, the position jumps to the end and the failure is EOF.
  if (n_ - i_ < 4) {
    i_ = n_;
    return syntax("EOF while parsing a string");
  }
  v = 0;
  bool ok = true;
  // All four digits are consumed even if one is not hex, so "invalid escape" is placed after the
  // four.
  for (std::size_t k = 0; k < 4; ++k) {
    int h = platform::hex_value(s_[i_ + k]);
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
  }
  i_ += 4;
  if (!ok) return syntax("invalid escape");
  return true;
}

bool Tokenizer::unicode_escape() {
  std::uint32_t n1 = 0;
  if (!decode_hex(n1)) return false;
  // A code unit from DC00 to DFFF standing first is refused with this message.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return syntax("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(scratch_, n1);
    return true;
  }
  // A leading surrogate: the trailing one must follow as a second escape.
  for (char want : {'\\', 'u'}) {
    int c = peek();
    if (c < 0) return syntax("EOF while parsing a string");
    // Each byte is consumed before its check, so a mismatch is placed after it.
    eat();
    if (c != want) return syntax("unexpected end of hex escape");
  }
  std::uint32_t n2 = 0;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax("lone leading surrogate in hex escape");
  push_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// --- numbers ----------------------------------------------------------------------------------------------

bool Tokenizer::number(Scan scan, Number& out) {
  const bool keep = scan == Scan::keep;
  // The literal's start, sign included, is kept for from_chars.
  const std::size_t start = i_;
  const bool positive = peek() != '-';
  if (!positive) eat();
  int c = next();
  if (c < 0) return syntax(keep ? "EOF while parsing a value" : "invalid number");
  std::uint64_t sig = 0;
  bool beyond = false;  // more than 64 bits: the rest only makes it a floating-point number
  if (c == '0') {
    // A leading zero followed by another digit is refused, placed on that second digit.
    if (is_digit(peek())) return peek_syntax("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    for (int p = peek(); is_digit(p); p = peek()) {
      auto digit = static_cast<std::uint64_t>(p - '0');
      // sig * 10 + digit fits only while sig <= (max - digit) / 10, so 18446744073709551615 fits
      // and one more digit sets beyond. Once beyond is set, later digits are only consumed, and
      // the number goes the floating-point route.
      if (!beyond && sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) beyond = true;
      if (!beyond) sig = sig * 10 + digit;
      eat();
    }
  } else {
    return syntax("invalid number");
  }
  const int p = peek();
  // The last argument tells whether a nonzero digit was seen, which decides how a huge exponent is
  // read.
  if (beyond || p == '.' || p == 'e' || p == 'E') return fraction_and_exponent(keep, positive, start, beyond || sig != 0, out);
  if (!keep) return true;
  if (positive) {
    out.kind = Number::u64;
    out.u = sig;
    return true;
  }
  // Negating in unsigned arithmetic gives -sig for sig up to 2^63, 2^63 itself included. A larger
  // sig wraps to a non-negative value and is taken as f64, as is -0: "-9223372036854775809" reads
  // as a double.
  auto neg = static_cast<std::int64_t>(0 - sig);
  if (sig != 0 && neg < 0) {
    out.kind = Number::i64;
    out.i = neg;
  } else {  // -0 and what is below the signed range
    out.kind = Number::f64;
    out.f = -static_cast<double>(sig);
  }
  return true;
}

bool Tokenizer::fraction_and_exponent(bool keep, bool positive, std::size_t start, bool nonzero, Number& out) {
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      nonzero = nonzero || peek() != '0';
      eat();
      any = true;
    }
    // A point with no digits after it, as in "1.", is refused.
    if (!any) return peek_syntax(keep && i_ >= n_ ? "EOF while parsing a value" : "invalid number");
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    bool positive_exp = true;
    if (peek() == '+' || peek() == '-') {
      positive_exp = peek() == '+';
      eat();
    }
    int c = next();
    if (c < 0) return syntax(keep ? "EOF while parsing a value" : "invalid number");
    if (!is_digit(c)) return syntax("invalid number");
    std::int64_t exp = c - '0';
    while (is_digit(peek())) {
      eat();
      if (!keep) continue;
      exp = exp * 10 + (s_[i_ - 1] - '0');
      // Past the int32 range, a nonzero mantissa with a positive exponent is out of range.
      // Otherwise the value is zero with the number's sign, and the remaining exponent digits are
      // consumed.
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        if (nonzero && positive_exp) return syntax("number out of range");
        while (is_digit(peek())) eat();
        out.kind = Number::f64;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
    }
  }
  if (!keep) return true;
  out.kind = Number::f64;
  const char* first = reinterpret_cast<const char*>(s_) + start;
  const char* last = reinterpret_cast<const char*>(s_) + i_;
  double v = 0;
  // from_chars reads the whole literal. On result_out_of_range it leaves v unchanged, so is_huge
  // tells overflow, which is refused, from underflow, which reads as a signed zero.
  auto res = std::from_chars(first, last, v);
  if (res.ec == std::errc::result_out_of_range) {
    if (is_huge(first, last)) return syntax("number out of range");
    v = 0.0;  // too small: it reads as zero
    if (!positive) v = -v;
  } else if (v == std::numeric_limits<double>::infinity() || v == -std::numeric_limits<double>::infinity()) {
    return syntax("number out of range");
  }
  out.f = v;
  return true;
}

// --- structure --------------------------------------------------------------------------------------------

bool Tokenizer::end_of_full_list() {
  // Only "]" closes the list here. A comma is refused as "trailing comma" if "]" follows it, else
  // as "trailing characters". For example, "[1,2,3]" read as a two-member record fails on the 3.
  int c = peek_blank();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return peek_syntax(peek_blank() == ']' ? "trailing comma" : "trailing characters");
  }
  return peek_syntax(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

}  // namespace orvanel::json

/*
 * Reads and writes records described by field tables, and parses any JSON value strictly.
 * TextReader walks the bytes once and takes a record as an object by key or as an array by
 * position. It keeps only the first failure, with its line and column, and skips members a record
 * does not know with an iterative walker under the same nesting limit. read_value, read_object and
 * read_array fill the same records from an already parsed value. write and write_list lay out
 * fields in declared order, compact or indented. Records travel as void*, so each object must be
 * of the type its table describes.
 */
#include "storage/strict_json.hpp"

#include "platform/hex.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "storage/json_found.hpp"
#include "platform/utf8.hpp"

namespace orvanel::storage::json {
namespace detail {

// Linear search in declared order; the first field with the key wins, and an unknown key gives
// nothing.
std::optional<std::size_t> RecordCore::field_index(std::string_view key) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

namespace {

constexpr int kNestingLimit = 128;  // 127 levels are read; the 128th opening bracket is refused

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
// k is how many elements were present; the count after "with" is every declared field, required or
// not.
std::string too_short(std::size_t got, const RecordCore& rc) {
  return "invalid length " + std::to_string(got) + ", expected " + rc.expected + " with " +
         std::to_string(rc.fields.size()) + " elements";
}
std::string invalid_type(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

// A number as the reader met it: unsigned, negative, or anything with a fraction, an exponent or out
// of the 64-bit ranges.
struct Number {
  // parse_number picks the kind. A non-negative integer is u64 and a negative one within int64 is
  // i64. -0, fractions, exponents and integers past either range are f64.
  enum Kind { u64, i64, f64 } kind = u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  // Same phrases as describe_json_value, so text input and parsed input give the same messages.
  std::string describe() const {
    switch (kind) {
      case u64: return describe_unsigned(u);
      case i64: return describe_signed(i);
      case f64: break;
    }
    return describe_float(f);
  }
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }


// Encodes one code point in one to four bytes, chosen by its range; 0xE9 becomes C3 A9.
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

// Reads one document from text. Every method answers false on failure; the first failure is kept, with
// its place: syntax errors at the byte where they were found, the records' own errors (missing field,
// wrong kind, ...) at the place where reading the value concerned stopped.
class TextReader {
 public:
  // Keeps only a view: the text must outlive the reader, since unescaped strings are handed out as
  // views into it.
  explicit TextReader(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  std::string message() const {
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

  // One record, then only blanks.
  bool read_document(const RecordCore& rc, void* out) {
    if (!read_record(rc, out)) return false;
    return at_end();
  }

  bool read_any_document(nlohmann::json& out) {
    if (!read_any(out)) return false;
    return at_end();
  }

 private:
  // --- failures -------------------------------------------------------------------------------------------

  bool fail_at(std::size_t index, std::string msg) {
    // Only the first failure is kept; later calls made while unwinding return false without
    // changing it.
    if (!failed_) {
      failed_ = true;
      placed_ = true;
      err_index_ = index;
      err_ = std::move(msg);
    }
    return false;
  }
  bool syntax(const char* msg) { return fail_at(i_, msg); }                         // after what was read
  bool peek_syntax(const char* msg) { return fail_at(std::min(n_, i_ + 1), msg); }  // on the byte looked at
  int refuse(const char* msg) {  // for the readers that answer 1, 0 or -1
    peek_syntax(msg);
    return -1;
  }
  bool custom(std::string msg) {
    if (!failed_) {
      failed_ = true;
      // The place is left open for place() to fill.
      placed_ = false;
      err_ = std::move(msg);
    }
    return false;
  }
  // A record's own error takes the place where the value that raised it ended.
  void place() {
    // Fills the open place with the current position once; later calls find it already placed and
    // leave it.
    if (failed_ && !placed_) {
      placed_ = true;
      err_index_ = i_;
    }
  }

  // --- bytes ----------------------------------------------------------------------------------------------

  int peek() const { return i_ < n_ ? s_[i_] : -1; }
  int peek_blank() {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      // Only space, LF, tab and CR count as blanks. The byte found is not consumed, and -1 means
      // the end of the text.
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return -1;
  }
  void eat() { ++i_; }
  int next() { return i_ < n_ ? s_[i_++] : -1; }

  bool at_end() {
    if (peek_blank() >= 0) return peek_syntax("trailing characters");
    return true;
  }

  bool enter() {
    // depth_left_ is shared by record reading, read_any and skip_value, so the limit counts all
    // their nesting together; each successful enter is paired with one leave.
    if (--depth_left_ == 0) return peek_syntax("recursion limit exceeded");
    return true;
  }
  void leave() { ++depth_left_; }

  // Compares the rest of the word byte by byte: "nul" at the end of the text fails as EOF, and
  // "nulL" fails as expected ident.
  bool parse_ident(const char* rest) {
    for (; *rest != '\0'; ++rest) {
      int c = next();
      if (c < 0) return syntax("EOF while parsing a value");
      if (c != *rest) return syntax("expected ident");
    }
    return true;
  }

  // null, true or false, whichever begins at the byte looked at.
  bool literal() {
    // Every caller reaches this only when the byte looked at is n, t or f.
    const int c = next();
    return parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
  }

  // --- strings --------------------------------------------------------------------------------------------

  // After the opening quotation mark. The view stays valid until the next string is read.
  bool parse_str(std::string_view& out) {
    // Without escapes the result is a view into the input. The first escape switches to copying
    // everything into scratch_, which is why the view lasts only until the next string.
    std::size_t start = i_;
    bool copied = false;
    bool bad_utf8 = false;
    for (;;) {
      while (i_ < n_) {
        unsigned char c = s_[i_];
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++i_;
          continue;
        }
        // Bytes from 0x80 up are checked as UTF-8 sequences. A bad one is stepped over a byte at a
        // time and reported only after the closing quote, so the failure is placed past the
        // string.
        std::size_t len = platform::utf8_sequence(s_ + i_, s_ + n_);
        if (len == 0) {
          bad_utf8 = true;
          len = 1;
        }
        i_ += len;
      }
      if (i_ == n_) return syntax("EOF while parsing a string");
      unsigned char c = s_[i_];
      if (c == '"') {
        const char* base = reinterpret_cast<const char*>(s_);
        if (copied) {
          // Adds the part after the last escape.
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
        // scratch_ is cleared only at this string's first escape; after that it gets each
        // unescaped run before its escape.
        if (!copied) scratch_.clear();
        scratch_.append(reinterpret_cast<const char*>(s_) + start, i_ - start);
        copied = true;
        ++i_;
        if (!parse_escape()) return false;
        start = i_;
        continue;
      }
      // Stepping past the control byte makes the reported column point at that byte.
      ++i_;
      return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  bool parse_escape() {
    int c = next();
    switch (c) {
      case -1: return syntax("EOF while parsing a string");
      case '"': scratch_ += '"'; return true;
      case '\\': scratch_ += '\\'; return true;
      case '/': scratch_ += '/'; return true;
      case 'b': scratch_ += '\b'; return true;
      case 'f': scratch_ += '\f'; return true;
      case 'n': scratch_ += '\n'; return true;
      case 'r': scratch_ += '\r'; return true;
      case 't': scratch_ += '\t'; return true;
      case 'u': return parse_unicode_escape();
      default: return syntax("invalid escape");
    }
  }

  bool decode_hex(std::uint32_t& v) {
    // Fewer than four bytes are left: the position jumps to the end, so the EOF failure is placed
    // there.
    if (n_ - i_ < 4) {
      i_ = n_;
      return syntax("EOF while parsing a string");
    }
    v = 0;
    bool ok = true;
    // All four bytes are consumed even when one is not hex, so the failure is placed after them.
    for (int k = 0; k < 4; ++k) {
      int h = platform::hex_value(s_[i_ + static_cast<std::size_t>(k)]);
      if (h < 0) ok = false;
      v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    if (!ok) return syntax("invalid escape");
    return true;
  }

  bool parse_unicode_escape() {
    std::uint32_t n1 = 0;
    if (!decode_hex(n1)) return false;
    // A trailing surrogate on its own is refused; a code point outside both surrogate ranges is
    // encoded as it is.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return syntax("lone leading surrogate in hex escape");
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      push_utf8(scratch_, n1);
      return true;
    }
    // A leading surrogate: the trailing one must follow as a second escape.
    for (char want : {'\\', 'u'}) {
      int c = peek();
      if (c < 0) return syntax("EOF while parsing a string");
      eat();
      if (c != want) return syntax("unexpected end of hex escape");
    }
    std::uint32_t n2 = 0;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax("lone leading surrogate in hex escape");
    push_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // A string inside a skipped value: well-formed escapes, no control characters, nothing kept.
  bool ignore_str() {
    for (;;) {
      while (i_ < n_) {
        unsigned char c = s_[i_];
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ == n_) return syntax("EOF while parsing a string");
      unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return syntax("control character (\\u0000-\\u001F) found while parsing a string");
      ++i_;
      int e = next();
      switch (e) {
        case -1: return syntax("EOF while parsing a string");
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          std::uint32_t v = 0;
          if (!decode_hex(v)) return false;
          break;
        }
        default: return syntax("invalid escape");
      }
    }
  }

  // --- numbers --------------------------------------------------------------------------------------------

  // After an optional minus sign; start is where the number's text begins.
  bool parse_integer(bool positive, std::size_t start, Number& out) {
    // Starts at the first digit; a minus sign with nothing or a non-digit after it fails here.
    int c = next();
    if (c < 0) return syntax("EOF while parsing a value");
    if (c == '0') {
      // A leading zero may not be followed by another digit: "01" fails at the 1.
      if (is_digit(peek())) return peek_syntax("invalid number");
      return parse_number(positive, start, 0, out);
    }
    if (c < '1' || c > '9') return syntax("invalid number");
    std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      int p = peek();
      if (!is_digit(p)) return parse_number(positive, start, sig, out);
      auto digit = static_cast<std::uint64_t>(p - '0');
      // Tests sig * 10 + digit against the 64-bit maximum without overflowing: sig
      // 1844674407370955161 may take the digit 5, reaching the maximum, but not 6.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        // Beyond 64 bits: the rest only makes it a floating-point number.
        while (is_digit(peek())) eat();
        // The remaining digits are only skipped, because from_chars later reads the whole text
        // again from start to get the double.
        return parse_fraction_and_exponent(positive, start, true, out);
      }
      eat();
      sig = sig * 10 + digit;
    }
  }

  bool parse_number(bool positive, std::size_t start, std::uint64_t sig, Number& out) {
    int p = peek();
    if (p == '.' || p == 'e' || p == 'E') return parse_fraction_and_exponent(positive, start, sig != 0, out);
    if (positive) {
      out.kind = Number::u64;
      out.u = sig;
      return true;
    }
    // 0 - sig wraps in unsigned arithmetic, so its signed cast is -sig when sig is at most 2^63:
    // "-5" gives -5, and "-9223372036854775808" gives the int64 minimum. A larger sig wraps to a
    // non-negative value and becomes f64, and so does -0.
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

  // nonzero records whether any significant digit has been seen, so that a huge exponent on a zero
  // mantissa reads as zero instead of failing.
  bool parse_fraction_and_exponent(bool positive, std::size_t start, bool nonzero, Number& out) {
    if (peek() == '.') {
      eat();
      bool any = false;
      while (is_digit(peek())) {
        nonzero = nonzero || peek() != '0';
        eat();
        any = true;
      }
      // "1." needs a digit after the point: it fails as an invalid number when more text follows,
      // and as EOF when the text ends there.
      if (!any) return peek_syntax(i_ < n_ ? "invalid number" : "EOF while parsing a value");
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      bool positive_exp = true;
      if (peek() == '+' || peek() == '-') {
        positive_exp = peek() == '+';
        eat();
      }
      int c = next();
      if (c < 0) return syntax("EOF while parsing a value");
      if (!is_digit(c)) return syntax("invalid number");
      std::int64_t exp = c - '0';
      while (is_digit(peek())) {
        eat();
        exp = exp * 10 + (s_[i_ - 1] - '0');
        // Past the int32 maximum the exponent is not tracked any further. A nonzero mantissa with
        // a positive exponent is out of range. Anything else is a zero with the mantissa's sign:
        // "1e-99999999999" gives 0.0, and "-0e99999999999" gives -0.0.
        if (exp > std::numeric_limits<std::int32_t>::max()) {
          if (nonzero && positive_exp) return syntax("number out of range");
          while (is_digit(peek())) eat();
          out.kind = Number::f64;
          out.f = positive ? 0.0 : -0.0;
          return true;
        }
      }
    }
    out.kind = Number::f64;
    const char* first = reinterpret_cast<const char*>(s_) + start;
    const char* last = reinterpret_cast<const char*>(s_) + i_;
    double v = 0;
    // The syntax is already checked, so from_chars parses the same text, minus sign included, and
    // rounds it to the nearest double.
    auto res = std::from_chars(first, last, v);
    if (res.ec == std::errc::result_out_of_range) {
      // from_chars only reports that the value is out of range, so is_huge decides from the digits
      // whether to fail or to read zero: "1e400" fails, and "1e-400" reads as 0.0.
      if (is_huge(first, last)) return syntax("number out of range");
      v = 0.0;  // too small: it reads as zero
      if (!positive) v = -v;
    } else if (v == std::numeric_limits<double>::infinity() || v == -std::numeric_limits<double>::infinity()) {
      return syntax("number out of range");
    }
    out.f = v;
    return true;
  }

  // Whether a number that does not fit a double is too large rather than too small.
  static bool is_huge(const char* first, const char* last) {
    std::int64_t point = 0;  // decimal exponent of the first significant digit
    bool seen_nonzero = false, after_dot = false;
    const char* p = first;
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
    if (!seen_nonzero) return false;
    std::int64_t exp = 0;
    if (p < last) {
      ++p;
      bool neg = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      for (; p < last; ++p) exp = std::min<std::int64_t>(exp * 10 + (*p - '0'), 1'000'000'000'000);
      if (neg) exp = -exp;
    }
    // "1e400" gives point 0 plus 400, which is positive, so huge; "1e-400" gives -400, so tiny.
    return point + exp > 0;
  }

  // Same grammar as the number readers, but it keeps no value and checks no range, so a skipped
  // member may hold numbers too large for a double.
  bool ignore_number() {
    // The caller has already eaten any minus sign; 0 stands for the end of the text, which fails
    // as an invalid number.
    int c = i_ < n_ ? s_[i_] : 0;
    if (i_ < n_) ++i_;
    if (c == '0') {
      if (is_digit(peek())) return peek_syntax("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek())) eat();
    } else {
      return syntax("invalid number");
    }
    if (peek() == '.') {
      eat();
      bool any = false;
      while (is_digit(peek())) {
        eat();
        any = true;
      }
      if (!any) return peek_syntax("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      int d = i_ < n_ ? s_[i_] : 0;
      if (i_ < n_) ++i_;
      if (!is_digit(d)) return syntax("invalid number");
      while (is_digit(peek())) eat();
    }
    return true;
  }

  // --- wrong kinds ----------------------------------------------------------------------------------------

  // Reads the scalar that stands where another kind was due, for the message; brackets are not entered.
  bool peek_invalid_type(std::string_view expected) {
    // Consumes the scalar so that place() puts the error after it: where a string was expected, 42
    // gives "invalid type: integer `42`, expected a string". A bracket is not entered, so its
    // error sits at the bracket, and a malformed scalar fails with its own syntax error instead.
    std::string found;
    std::size_t start = i_;
    switch (peek()) {
      case 'n':
      case 't':
      case 'f': {
        const int c = peek();
        if (!literal()) return false;
        found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
        break;
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        bool positive = peek() != '-';
        if (!positive) eat();
        Number num;
        if (!parse_integer(positive, start, num)) return false;
        found = num.describe();
        break;
      }
      case '"': {
        eat();
        std::string_view s;
        if (!parse_str(s)) return false;
        found = describe_string(s);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default: return peek_syntax("expected value");
    }
    custom(invalid_type(found, expected));
    place();
    return false;
  }

  // --- sequences and maps ---------------------------------------------------------------------------------

  // 1: an element follows, 0: the list ends here, -1: failed.
  int has_next_element(bool& first) {
    // The first element needs no comma; after that a comma and then a value must follow. "[1 2]"
    // gives expected `,` or `]`, and "[1,]" gives a trailing comma.
    int c = peek_blank();
    if (c < 0) return refuse("EOF while parsing a list");
    if (c == ']') return 0;
    if (first) {
      first = false;
      return 1;
    }
    if (c != ',') return refuse("expected `,` or `]`");
    eat();
    c = peek_blank();
    if (c == ']') return refuse("trailing comma");
    if (c < 0) return refuse("EOF while parsing a value");
    return 1;
  }

  // Runs after the elements even when they failed: it moves the place that a record's error is given at.
  bool end_seq() {
    int c = peek_blank();
    if (c == ']') {
      eat();
      return true;
    }
    // A comma here means the body stopped before the list ended. For example, a two-field record
    // given [1,2,3] gets its 3 reported as trailing characters.
    if (c == ',') {
      eat();
      return peek_syntax(peek_blank() == ']' ? "trailing comma" : "trailing characters");
    }
    return peek_syntax(c < 0 ? "EOF while parsing a list" : "trailing characters");
  }

  // Like has_next_element, but each member must begin with a quotation mark, which is left for the
  // caller to eat.
  int has_next_key(bool& first) {
    int c = peek_blank();
    if (c < 0) return refuse("EOF while parsing an object");
    if (c == '}') return 0;
    if (first) {
      first = false;
      if (c == '"') return 1;
      return refuse("key must be a string");
    }
    if (c != ',') return refuse("expected `,` or `}`");
    eat();
    c = peek_blank();
    if (c == '"') return 1;
    if (c == '}') return refuse("trailing comma");
    if (c < 0) return refuse("EOF while parsing a value");
    return refuse("key must be a string");
  }

  bool end_map() {
    int c = peek_blank();
    if (c == '}') {
      eat();
      return true;
    }
    if (c == ',') return peek_syntax("trailing comma");
    return peek_syntax(c < 0 ? "EOF while parsing an object" : "trailing characters");
  }

  bool parse_colon() {
    int c = peek_blank();
    if (c == ':') {
      eat();
      return true;
    }
    return peek_syntax(c < 0 ? "EOF while parsing an object" : "expected `:`");
  }

  // Reads a bracketed value: enters the nesting level, runs body, leaves, then closes the bracket.
  template <class Body>
  bool bracketed(bool is_list, Body&& body) {
    // enter comes before the bracket is eaten, so a depth failure points at the bracket. leave and
    // the close always run, which keeps the depth balanced and moves the position on even after
    // the body fails.
    if (!enter()) return false;
    eat();
    bool ok = body();
    leave();
    bool closed = is_list ? end_seq() : end_map();
    return ok && closed;
  }

  // --- typed values ---------------------------------------------------------------------------------------

  bool value_start() {
    // Skips blanks and refuses the end of the text where a value is due.
    if (peek_blank() < 0) return peek_syntax("EOF while parsing a value");
    return true;
  }

  bool read_text(std::string& out) {
    if (!value_start()) return false;
    bool ok;
    // out is assigned only after the whole string has been read, so a failure leaves it as it was.
    if (peek() == '"') {
      eat();
      std::string_view s;
      ok = parse_str(s);
      if (ok) out.assign(s);
    } else {
      ok = peek_invalid_type("a string");
    }
    if (!ok) place();
    return ok;
  }

  bool read_bool(bool& out) {
    if (!value_start()) return false;
    bool ok;
    int c = peek();
    if (c == 't' || c == 'f') {
      ok = literal();
      out = c == 't';
    } else {
      ok = peek_invalid_type("a boolean");
    }
    if (!ok) place();
    return ok;
  }

  bool read_u64(std::uint64_t& out) {
    if (!value_start()) return false;
    int c = peek();
    bool ok;
    // A negative integer fails as an invalid value, e.g. "invalid value: integer `-3`, expected
    // u64". Fractions, exponents, -0 and integers past 64 bits fail as a floating point, e.g. 1.0
    // gives "invalid type: floating point `1.0`, expected u64".
    if (c == '-' || is_digit(c)) {
      std::size_t start = i_;
      if (c == '-') eat();
      Number num;
      ok = parse_integer(c != '-', start, num);
      if (ok) {
        if (num.kind == Number::u64) {
          out = num.u;
        } else if (num.kind == Number::i64) {
          ok = custom("invalid value: " + num.describe() + ", expected u64");
        } else {
          ok = custom(invalid_type(num.describe(), "u64"));
        }
      }
    } else {
      ok = peek_invalid_type("u64");
    }
    if (!ok) place();
    return ok;
  }

  template <class Element>
  bool read_list(std::string_view expected, Element&& element) {
    if (!value_start()) return false;
    bool ok;
    if (peek() == '[') {
      // The body ends true at the closing bracket; element reads one value into its place, and a
      // false from it stops the list.
      ok = bracketed(true, [&] {
        bool first = true;
        for (;;) {
          int h = has_next_element(first);
          if (h < 0) return false;
          if (h == 0) return true;
          if (!element()) return false;
        }
      });
    } else {
      ok = peek_invalid_type(expected);
    }
    if (!ok) place();
    return ok;
  }

  bool read_field(const Field& f, void* object) {
    // member gives the field's address in the object; the cast chosen for each kind must match the
    // member's real type.
    void* m = f.member(object);
    switch (f.kind) {
      case Kind::text:
        return read_text(*static_cast<std::string*>(m));
      case Kind::boolean:
        return read_bool(*static_cast<bool*>(m));
      case Kind::u64:
        return read_u64(*static_cast<std::uint64_t*>(m));
      case Kind::text_list: {
        auto& list = *static_cast<std::vector<std::string>*>(m);
        // Cleared first, so the list that is read replaces what the object held instead of adding
        // to it.
        list.clear();
        return read_list("a sequence", [&] { return read_text(list.emplace_back()); });
      }
      case Kind::record:
        return read_record(*f.nested, m);
      case Kind::record_list:
        return read_list("a sequence", [&] { return read_record(*f.nested, f.list.emplace_back(m)); });
    }
    return false;
  }

  bool read_record(const RecordCore& rc, void* object) {
    if (!value_start()) return false;
    bool ok;
    int c = peek();
    // A record is read by position from an array or by key from an object; anything else is the
    // wrong kind.
    if (c == '[') {
      ok = bracketed(true, [&] { return record_elements(rc, object); });
    } else if (c == '{') {
      ok = bracketed(false, [&] { return record_members(rc, object); });
    } else {
      ok = peek_invalid_type(rc.expected);
    }
    if (!ok) place();
    return ok;
  }

  bool record_elements(const RecordCore& rc, void* object) {
    bool first = true;
    // Reads at most one element per declared field, in order. If the list ends early, a required
    // field left over fails with the count read, while optional fields keep their values. Extra
    // elements are left for end_seq.
    for (std::size_t k = 0; k < rc.fields.size(); ++k) {
      int h = has_next_element(first);
      if (h < 0) return false;
      if (h == 0) {
        if (rc.fields[k].required) return custom(too_short(k, rc));
        continue;
      }
      if (!read_field(rc.fields[k], object)) return false;
    }
    return true;
  }

  bool record_members(const RecordCore& rc, void* object) {
    // Tracks members one bit each, so a record read here may declare at most 64 fields.
    std::uint64_t seen = 0;  // one bit per member, in declared order
    bool first = true;
    for (;;) {
      int h = has_next_key(first);
      if (h < 0) return false;
      if (h == 0) break;
      eat();
      std::string_view key;
      if (!parse_str(key)) return false;
      auto k = rc.field_index(key);
      // Unknown members are skipped whole, and they may repeat.
      if (!k) {
        if (!parse_colon() || !skip_value()) return false;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << *k;
      // A known key given twice fails before its second value is read.
      if ((seen & bit) != 0) return custom(duplicate_field(rc.fields[*k].key));
      seen |= bit;
      if (!parse_colon() || !read_field(rc.fields[*k], object)) return false;
    }
    // After the closing brace, the first required field in declared order that never appeared is
    // reported.
    for (std::size_t k = 0; k < rc.fields.size(); ++k) {
      if ((seen & (std::uint64_t{1} << k)) == 0 && rc.fields[k].required) return custom(missing_field(rc.fields[k].key));
    }
    return true;
  }

  // A member the record does not know: any well-formed value, walked without keeping it and without
  // recursing, so that only the nesting limit bounds it.
  bool skip_value() {
    // skip_stack_ is reused between calls to keep its storage. enclosing is the container the next
    // value sits in, and stack holds the containers outside it. Skipping {"a":[1]} pushes { when [
    // opens, pops it after ], and returns at } once the stack is empty.
    std::vector<char>& stack = skip_stack_;
    stack.clear();
    char enclosing = 0;
    for (;;) {
      int c = peek_blank();
      if (c < 0) return peek_syntax("EOF while parsing a value");
      char frame = 0;
      switch (c) {
        case 'n': case 't': case 'f':
          if (!literal()) return false;
          break;
        case '-': eat(); if (!ignore_number()) return false; break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          if (!ignore_number()) return false;
          break;
        case '"': eat(); if (!ignore_str()) return false; break;
        case '[':
        case '{':
          if (enclosing != 0) stack.push_back(enclosing);
          enclosing = 0;
          if (!enter()) return false;
          eat();
          frame = static_cast<char>(c);
          break;
        default: return peek_syntax("expected value");
      }
      bool accept_comma;
      // The value just read either opened a container, which may be closed at once, or ended
      // inside one, where a comma or a close must follow; a scalar at the top ends the walk.
      if (frame != 0) {
        accept_comma = false;
      } else if (enclosing != 0) {
        frame = enclosing;
        enclosing = 0;
        accept_comma = true;
      } else if (!stack.empty()) {
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
      } else {
        return true;
      }
      // Each close leaves one nesting level and resumes the container outside it; the walk ends
      // when the outermost one closes.
      for (;;) {
        c = peek_blank();
        if (c == ',' && accept_comma) {
          eat();
          break;
        }
        bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
        if (!closes) {
          if (c < 0) return peek_syntax(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
          if (accept_comma) return peek_syntax(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
          break;
        }
        eat();
        leave();
        if (stack.empty()) return true;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
      }
      // Inside an object, the next value must be preceded by a string key and a colon.
      if (frame == '{') {
        c = peek_blank();
        if (c != '"') return peek_syntax(c < 0 ? "EOF while parsing an object" : "key must be a string");
        eat();
        if (!ignore_str() || !parse_colon()) return false;
      }
      if (enclosing != 0) stack.push_back(enclosing);
      enclosing = frame;
    }
  }

  // Any value, kept as a parsed value.
  bool read_any(nlohmann::json& out) {
    // Builds the value while reading it, with the same errors and nesting limit as record reading.
    if (!value_start()) return false;
    bool ok;
    std::size_t start = i_;
    switch (peek()) {
      case 'n': ok = literal(); out = nullptr; break;
      case 't': ok = literal(); out = true; break;
      case 'f': ok = literal(); out = false; break;
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        bool positive = peek() != '-';
        if (!positive) eat();
        Number num;
        ok = parse_integer(positive, start, num);
        if (num.kind == Number::u64) out = num.u;
        else if (num.kind == Number::i64) out = num.i;
        else out = num.f;
        break;
      }
      case '"': {
        eat();
        std::string_view s;
        ok = parse_str(s);
        if (ok) out = std::string(s);
        break;
      }
      case '[':
        out = nlohmann::json::array();
        ok = read_list("a sequence", [&] {
          // A null placeholder is appended first, so each element is read straight into its own
          // slot.
          out.push_back(nullptr);
          return read_any(out.back());
        });
        break;
      case '{':
        out = nlohmann::json::object();
        // Unlike record_members, repeated keys are accepted here.
        ok = bracketed(false, [&] {
          bool first = true;
          for (;;) {
            int h = has_next_key(first);
            if (h < 0) return false;
            if (h == 0) return true;
            eat();
            std::string_view key;
            if (!parse_str(key)) return false;
            nlohmann::json& slot = out[std::string(key)];  // a repeated name keeps its last value
            if (!parse_colon() || !read_any(slot)) return false;
          }
        });
        break;
      default:
        ok = peek_syntax("expected value");
    }
    if (!ok) place();
    return ok;
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  // The nesting levels still allowed; enter fails when this reaches zero.
  int depth_left_ = kNestingLimit;
  // failed_ says err_ holds the first failure; placed_ says err_index_ has been set for it.
  bool failed_ = false;
  bool placed_ = false;
  std::size_t err_index_ = 0;
  std::string err_;
  // The unescaped copy of the latest string that held an escape.
  std::string scratch_;
  std::vector<char> skip_stack_;
};

// --- parsed values ----------------------------------------------------------------------------------------

Status read_field_value(const Field& f, const nlohmann::json& v, void* object);

Status read_text_value(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type_message(v, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

template <class Element>
Status read_list_value(const nlohmann::json& v, Element&& element) {
  // Elements are read in order, and the first failure stops the list.
  if (!v.is_array()) return fail(invalid_type_message(v, "a sequence"));
  for (const auto& e : v) {
    if (Status st = element(e); !st) return st;
  }
  return {};
}

Status read_field_value(const Field& f, const nlohmann::json& v, void* object) {
  void* m = f.member(object);
  switch (f.kind) {
    case Kind::text:
      return read_text_value(v, *static_cast<std::string*>(m));
    case Kind::boolean:
      if (!v.is_boolean()) return fail(invalid_type_message(v, "a boolean"));
      *static_cast<bool*>(m) = v.get<bool>();
      return {};
    case Kind::u64:
      // A non-negative value may arrive as either an unsigned or a signed number. A negative
      // integer fails as an invalid value. Anything else, floats included, is the wrong type, e.g.
      // 3.0 gives "invalid type: floating point `3.0`, expected u64".
      if (v.is_number_unsigned()) {
        *static_cast<std::uint64_t*>(m) = v.get<std::uint64_t>();
      } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        *static_cast<std::uint64_t*>(m) = static_cast<std::uint64_t>(v.get<std::int64_t>());
      } else if (v.is_number_integer()) {
        return fail("invalid value: " + describe_json_value(v) + ", expected u64");
      } else {
        return fail(invalid_type_message(v, "u64"));
      }
      return {};
    case Kind::text_list: {
      auto& list = *static_cast<std::vector<std::string>*>(m);
      list.clear();
      return read_list_value(v, [&](const nlohmann::json& e) { return read_text_value(e, list.emplace_back()); });
    }
    case Kind::record:
      // Nested records go through read_value, so they too may be given as objects or as arrays.
      return read_value(*f.nested, v, m);
    case Kind::record_list:
      return read_list_value(v, [&](const nlohmann::json& e) { return read_value(*f.nested, e, f.list.emplace_back(m)); });
  }
  return {};
}

// --- writing ----------------------------------------------------------------------------------------------

void indent(std::string& out, Layout layout, int level) {
  // The compact layout adds nothing; the other layouts start a new line indented two spaces per
  // level.
  if (layout == Layout::compact) return;
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

template <class Element>
void write_array(std::string& out, std::size_t count, Layout layout, int level, Element&& element) {
  out += '[';
  // An empty list is written as [] in every layout.
  if (count == 0) {
    out += ']';
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (k != 0) out += ',';
    indent(out, layout, level + 1);
    element(k);
  }
  // Indented: ["a"] at level 0 becomes a bracket, then a line with two spaces and "a", then ] on
  // its own line.
  indent(out, layout, level);
  out += ']';
}

void write_record(const RecordCore& rc, const void* object, Layout layout, int level, std::string& out);

void write_field(const Field& f, const void* object, Layout layout, int level, std::string& out) {
  // member takes a non-const pointer, but the member is only read here.
  const void* m = f.member(const_cast<void*>(object));
  switch (f.kind) {
    case Kind::text:
      // Only Layout::file blanks a field marked kept_out_of_file; every other layout writes its
      // value.
      if (f.kept_out_of_file && layout == Layout::file) {
        out += "\"\"";
      } else {
        append_json_string(out, *static_cast<const std::string*>(m));
      }
      return;
    case Kind::boolean:
      out += *static_cast<const bool*>(m) ? "true" : "false";
      return;
    case Kind::u64: {
      // 24 bytes hold the 20 digits of the largest uint64.
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, *static_cast<const std::uint64_t*>(m));
      out.append(buf, res.ptr);
      return;
    }
    case Kind::text_list: {
      const auto& list = *static_cast<const std::vector<std::string>*>(m);
      write_array(out, list.size(), layout, level, [&](std::size_t k) { append_json_string(out, list[k]); });
      return;
    }
    case Kind::record:
      write_record(*f.nested, m, layout, level, out);
      return;
    case Kind::record_list:
      write_array(out, f.list.size(m), layout, level,
                  [&](std::size_t k) { write_record(*f.nested, f.list.at(m, k), layout, level + 1, out); });
      return;
  }
}

void write_record(const RecordCore& rc, const void* object, Layout layout, int level, std::string& out) {
  out += '{';
  // Every field is written, in declared order, with ": " between key and value in every layout
  // except compact.
  for (std::size_t k = 0; k < rc.fields.size(); ++k) {
    if (k != 0) out += ',';
    indent(out, layout, level + 1);
    append_json_string(out, rc.fields[k].key);
    out += layout == Layout::compact ? ":" : ": ";
    write_field(rc.fields[k], object, layout, level + 1, out);
  }
  indent(out, layout, level);
  out += '}';
}

}  // namespace

Status read_text(const RecordCore& record, std::string_view text, void* out) {
  TextReader reader(text);
  // A fresh reader for each call, so no position or failure carries over from an earlier read.
  if (!reader.read_document(record, out)) return fail(reader.message());
  return {};
}

Status read_value(const RecordCore& record, const nlohmann::json& value, void* out) {
  // An object is read by key and an array by position; any other value fails with the record's
  // expected text.
  if (value.is_object()) return read_object(record, value, out);
  if (value.is_array()) return read_array(record, value, out);
  return fail(invalid_type_message(value, record.expected));
}

Status read_object(const RecordCore& record, const nlohmann::json& object, void* out) {
  // Anything but an object goes back through read_value, which picks the array form or fails.
  if (!object.is_object()) return read_value(record, object, out);
  // A parsed object holds each key once, so there is nothing to check for duplicates; keys the
  // record does not know are passed over.
  std::vector<bool> seen(record.fields.size(), false);
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto k = record.field_index(it.key());
    if (!k) continue;
    seen[*k] = true;
    if (Status st = read_field_value(record.fields[*k], it.value(), out); !st) return st;
  }
  for (std::size_t k = 0; k < record.fields.size(); ++k) {
    if (!seen[k] && record.fields[k].required) return fail(missing_field(record.fields[k].key));
  }
  return {};
}

Status read_array(const RecordCore& record, const nlohmann::json& array, void* out) {
  if (!array.is_array()) return read_value(record, array, out);
  const std::size_t len = array.size();
  for (std::size_t k = 0; k < record.fields.size(); ++k) {
    // Missing positions matter only for required fields; a field error at an earlier position wins
    // over a length error.
    if (k >= len) {
      if (record.fields[k].required) return fail(too_short(k, record));
      continue;
    }
    if (Status st = read_field_value(record.fields[k], array[k], out); !st) return st;
  }
  // Extra elements fail only after all fields were read: a two-field record given [1,2,3] says
  // "invalid length 3, expected fewer elements in array".
  if (len > record.fields.size()) {
    return fail("invalid length " + std::to_string(len) + ", expected fewer elements in array");
  }
  return {};
}

void write(const RecordCore& record, const void* object, Layout layout, std::string& out) {
  // No newline follows the closing brace in any layout.
  write_record(record, object, layout, 0, out);
}

void write_list(const RecordCore& record, const void* list, const ListOps& ops, Layout layout, std::string& out) {
  // A top-level array of records, each one level deep.
  write_array(out, ops.size(list), layout, 0, [&](std::size_t k) { write_record(record, ops.at(list, k), layout, 1, out); });
}

}  // namespace detail

// Any strict JSON value, with the same errors, line and column and nesting limit as record
// reading; text after the value fails.
Result<nlohmann::json> parse_value(std::string_view text) {
  detail::TextReader reader(text);
  nlohmann::json value;
  if (!reader.read_any_document(value)) return fail(reader.message());
  return value;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t k = 0; k < s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, k - run);
    run = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace orvanel::storage::json

// The one JSON tokenizer: bytes to tokens with the reader's syntax messages and the place of the first
// failure. The walker (walk.cpp) strings the tokens into values; sinks decide what the values mean.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/token.hpp"

namespace orvanel::json {

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  // --- failures: the first one is kept ------------------------------------------------------------------

  // The first failure's message and " at line L column C" (lines from 1; column = bytes before the place
  // on its line).
  std::string message() const;
  bool syntax(const char* msg);       // placed after what was read
  bool peek_syntax(const char* msg);  // placed on the byte looked at
  // A sink's own refusal (missing field, wrong kind, ...): placed by place(), where the value that raised
  // it ended.
  bool refuse(std::string msg);
  void place();

  // --- bytes --------------------------------------------------------------------------------------------

  int peek() const { return i_ < n_ ? s_[i_] : -1; }
  // The next byte after blanks (space, tab, line feed, carriage return), or -1 at the end.
  int peek_blank() {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return -1;
  }
  void eat() { ++i_; }
  // Only blanks remain, else "trailing characters".
  bool at_end();

  // --- tokens -------------------------------------------------------------------------------------------

  // The first byte of a value, after blanks; -1 with "EOF while parsing a value".
  int value_start();
  // null, true or false, at the byte looked at.
  bool literal(Literal& out);
  // After the opening quotation mark. The view stays valid until the next string is read.
  bool string(Scan scan, std::string_view& out);
  // At the minus sign or the first digit.
  bool number(Scan scan, Number& out);

  // --- structure ----------------------------------------------------------------------------------------

  // At an opening bracket: enters one nesting level ("recursion limit exceeded" at the 128th) and eats it.
  bool open();
  // After the closing bracket has been eaten.
  void leave() { ++depth_left_; }
  // 1: an element follows, 0: the list ends at the bracket looked at, -1: failed.
  int next_element(bool& first, Scan scan);
  // 1: a key follows at the quotation mark looked at, 0: the map ends at the bracket looked at, -1: failed.
  int next_key(bool& first, Scan scan);
  // After the last element a record's array form takes: only "]" may follow.
  bool end_of_full_list();
  bool colon();
  // After a sink refused a key: the map's closing bracket, if it stands next, still belongs to the value
  // whose refusal is being placed.
  void close_refused_map() {
    if (peek_blank() == '}') eat();
  }

 private:
  bool fail_at(std::size_t index, std::string msg);
  int next() { return i_ < n_ ? s_[i_++] : -1; }
  int refuse_peek(const char* msg) {
    peek_syntax(msg);
    return -1;
  }
  bool ident(const char* rest);
  template <bool keep>
  bool scan_string(std::string_view& out);
  bool escape(bool keep);
  bool decode_hex(std::uint32_t& v);
  bool unicode_escape();
  bool fraction_and_exponent(bool keep, bool positive, std::size_t start, bool nonzero, Number& out);

  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_left_ = 128;  // 127 levels are read; the 128th opening bracket is refused
  bool failed_ = false;
  bool placed_ = false;
  std::size_t err_index_ = 0;
  std::string err_;
  std::string scratch_;
};

// The tokens met at every step of a walk, inline in the walker.

inline int Tokenizer::value_start() {
  const int c = peek_blank();
  if (c < 0) peek_syntax("EOF while parsing a value");
  return c;
}

inline bool Tokenizer::open() {
  if (--depth_left_ == 0) return peek_syntax("recursion limit exceeded");
  eat();
  return true;
}

inline int Tokenizer::next_element(bool& first, Scan scan) {
  int c = peek_blank();
  if (c < 0) return refuse_peek("EOF while parsing a list");
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return refuse_peek("expected `,` or `]`");
  eat();
  if (scan == Scan::skip) return 1;  // the value due after the comma refuses "]" itself
  c = peek_blank();
  if (c == ']') return refuse_peek("trailing comma");
  if (c < 0) return refuse_peek("EOF while parsing a value");
  return 1;
}

inline int Tokenizer::next_key(bool& first, Scan scan) {
  int c = peek_blank();
  if (c < 0) return refuse_peek("EOF while parsing an object");
  if (c == '}') return 0;
  if (first) {
    first = false;
    if (c == '"') return 1;
    return refuse_peek("key must be a string");
  }
  if (c != ',') return refuse_peek("expected `,` or `}`");
  eat();
  c = peek_blank();
  if (c == '"') return 1;
  if (scan == Scan::skip) return refuse_peek(c < 0 ? "EOF while parsing an object" : "key must be a string");
  if (c == '}') return refuse_peek("trailing comma");
  if (c < 0) return refuse_peek("EOF while parsing a value");
  return refuse_peek("key must be a string");
}

inline bool Tokenizer::colon() {
  int c = peek_blank();
  if (c == ':') {
    eat();
    return true;
  }
  return peek_syntax(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

}  // namespace orvanel::json

// The encryption dictionary read from a PDF's bytes.
#include "encryption_scan.hpp"

#include <cctype>
#include <cstddef>
#include <optional>
#include <string>

namespace orvanel::pdf_engine {
namespace {

// Whitespace as PDF counts it, NUL and form feed included.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
// A name ends at whitespace or at any of these delimiters, so "/Filter/Standard" reads as two
// names.
bool is_delim(char c) {
  return is_space(c) || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' ||
         c == '{' || c == '}' || c == '%';
}

class Reader {
 public:
  Reader(std::string_view s, std::size_t pos) : s_(s), pos_(pos) {}

  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  // Compares without moving the position.
  bool at(std::string_view token) { return s_.substr(pos_, token.size()) == token; }
  std::size_t pos() const { return pos_; }

  // Reads digits after whitespace: "12 0 R" gives 12, then 0. No digits, or more than nine, gives
  // nullopt, which keeps std::stol within a 32-bit long (at most 999999999).
  std::optional<long> integer() {
    skip_space();
    std::size_t start = pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) != 0) ++pos_;
    if (pos_ == start || pos_ - start > 9) return std::nullopt;
    return std::stol(std::string(s_.substr(start, pos_ - start)));
  }

  // Called just past a slash, so "/Standard/V 2" gives "Standard".
  std::string name() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && !is_delim(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // Steps over one literal string "( ... )", balanced parentheses and backslash escapes included.
  void skip_literal() {
    // Depth starts at 0 because the first byte read is the opening '('. The ')' that brings it
    // back to 0 ends the string, and a backslash skips the byte after it, so "\)" does not close
    // it.
    int depth = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
    }
  }

  // Reads /Filter of the dictionary that starts here ("<<"), at its own level only.
  bool read_filter(std::string& filter) {
    // Gives false unless the position is at "<<", and true only when the matching ">>" is reached.
    if (!at("<<")) return false;
    pos_ += 2;
    int depth = 1;
    while (pos_ < s_.size() && depth > 0) {
      char c = s_[pos_];
      // "<<" is tested before a lone '<', so a nested dictionary is not skipped as a hex string.
      if (at("<<")) {
        ++depth;
        pos_ += 2;
      } else if (at(">>")) {
        --depth;
        pos_ += 2;
      } else if (c == '<') {
        while (pos_ < s_.size() && s_[pos_] != '>') ++pos_;
        ++pos_;
      } else if (c == '(') {
        skip_literal();
      } else if (c == '/' && depth == 1) {
        ++pos_;
        std::string key = name();
        skip_space();
        if (key == "Filter" && at("/")) {
          ++pos_;
          filter = name();
        }
      } else {
        ++pos_;
      }
    }
    return depth == 0;
  }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// The last "num gen obj" header in the file: a later incremental update replaces earlier copies.
std::optional<std::size_t> find_object(std::string_view pdf, long num, long gen) {
  std::string header = std::to_string(num) + " " + std::to_string(gen) + " obj";
  std::size_t at = pdf.rfind(header);
  while (at != std::string_view::npos) {
    // A preceding digit means a longer number: "112 0 obj" contains "12 0 obj" but is not that
    // object, so the search goes on backwards from the byte before it.
    if (at == 0 || !std::isdigit(static_cast<unsigned char>(pdf[at - 1]))) return at + header.size();
    at = pdf.rfind(header, at - 1);
  }
  return std::nullopt;
}

}  // namespace

bool encryption_supported(std::string_view pdf) {
  // The last /Encrypt is taken, which is the one in the latest trailer.
  std::size_t key = pdf.rfind("/Encrypt");
  if (key == std::string_view::npos) return true;
  // 8 is the length of "/Encrypt".
  Reader ref(pdf, key + 8);
  ref.skip_space();
  std::size_t dict_at = ref.pos();
  // A value that is not a dictionary must be an indirect "num gen R" reference, which is resolved
  // to the object's body.
  if (!ref.at("<<")) {
    auto num = ref.integer();
    auto gen = ref.integer();
    ref.skip_space();
    // Any shape this scan cannot follow counts as supported.
    if (!num || !gen || !ref.at("R")) return true;
    auto body = find_object(pdf, *num, *gen);
    if (!body) return true;
    Reader obj(pdf, *body);
    obj.skip_space();
    dict_at = obj.pos();
  }
  std::string filter;
  Reader dict(pdf, dict_at);
  if (!dict.read_filter(filter)) return true;
  // A dictionary without a name-valued /Filter counts as supported.
  return filter.empty() || filter == "Standard";
}

}  // namespace orvanel::pdf_engine

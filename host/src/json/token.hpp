// The tokens the JSON tokenizer hands to a sink, and how strictly a value's tokens are scanned.
#pragma once

#include <cstdint>

namespace orvanel::json {

// keep: the value is read, so its strings are checked for UTF-8 and decoded and its numbers converted and
// range-checked. skip: the value is thrown away and only its form is checked, as loosely as the readers
// have always skipped a member: a skipped string's bytes and \u escapes are not judged, a skipped number
// has no range, and after a comma a skipped list or map leaves "]" or "}" to the value or key that must
// follow ("expected value", "key must be a string" rather than "trailing comma").
enum class Scan { keep, skip };

enum class Literal { null, yes, no };  // null, true, false

enum class Bracket { list, map };

// A number as the tokenizer met it: unsigned, negative, or anything with a fraction, an exponent or out of
// the 64-bit ranges (f64). A skipped number is not converted.
struct Number {
  enum Kind { u64, i64, f64 } kind = u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

}  // namespace orvanel::json

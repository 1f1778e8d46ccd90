// The "found" part of the wrong-kind messages, for parsed values and for the tokens met in text.
#include "json/found.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/debug_text.hpp"

namespace orvanel::json {

std::string shortest_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.25e+03"
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // std::atoi takes the exponent's sign and leading zeros, so "+03" reads as 3 and "-07" as -7.
  int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  // digits × 10^k, and kk is the place of the decimal point counted from the first digit.
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);
  const int kk = exp10 + 1;
  // When k is not negative the value is a whole number, padded with kk - length zeros; beyond 16
  // integer digits the exponent form is used instead, so 1e16 is written "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_string(std::string_view s) { return "string " + platform::debug_quoted(s); }

std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + shortest_float(v) + "`"; }

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::u64: return describe_unsigned(n.u);
    case Number::i64: return describe_signed(n.i);
    // An f64 leaves the switch, so any kind the cases do not name is also described as a float.
    case Number::f64: break;
  }
  return describe_float(n.f);
}

std::string describe_literal(Literal l) {
  switch (l) {
    case Literal::yes: return "boolean `true`";
    case Literal::no: return "boolean `false`";
    case Literal::null: break;
  }
  return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // A non-negative signed integer goes through describe_unsigned; both describers give the same
    // text, "integer `5`".
    case T::number_integer: {
      auto v = value.get<std::int64_t>();
      return v < 0 ? describe_signed(v) : describe_unsigned(static_cast<std::uint64_t>(v));
    }
    case T::number_unsigned:
      return describe_unsigned(value.get<std::uint64_t>());
    case T::number_float:
      return describe_float(value.get<double>());
    case T::string:
      return describe_string(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
  }
  // Reached only for a type value that none of the cases names.
  return "null";
}

std::string invalid_type_message(const nlohmann::json& found, std::string_view expected) {
  return invalid_type(describe_json_value(found), expected);
}

}  // namespace orvanel::json

/*
 * Turns values into the phrases that error messages use for what was found, such as integer `5`,
 * floating point `1.0` or a quoted string. shortest_float lays out a double from its shortest
 * round-trip digits, and describe_string quotes and escapes text. describe_json_value picks a
 * phrase by the parsed value's type, and invalid_type_message joins that phrase with what was
 * expected.
 */
#include "storage/json_found.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"

namespace orvanel::storage::json {
namespace {

// Format characters that are invisible on screen are shown as escapes, as are the C0 and C1 controls.
bool shown_escaped(char32_t cp) {
  // C0 controls below 0x20, then DEL and the C1 controls from 0x7F to 0x9F.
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

}  // namespace

// NaN and the infinities get fixed words; every other value keeps its sign and is laid out from
// the scientific form's digits and exponent.
std::string shortest_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // With no precision given, scientific form gives the fewest digits that read back to the same
  // double, e.g. 1250.0 becomes "1.25e+03".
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
  int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  // digits × 10^k, and kk is the place of the decimal point counted from the first digit.
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);
  const int kk = exp10 + 1;
  // Whole numbers of up to 16 integer digits are padded with zeros to the point, then ".0": 1250.0
  // gives "1250.0" and 0.0 gives "0.0".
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

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  out.reserve(s.size() + 10);
  // Walks one UTF-8 sequence at a time; a byte that starts no valid sequence is replaced on its
  // own, and the walk goes on at the next byte.
  for (std::size_t i = 0; i < s.size();) {
    auto p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    std::size_t len = platform::utf8_sequence(p, reinterpret_cast<const unsigned char*>(s.data()) + s.size());
    if (len == 0) {  // not UTF-8: shown as the replacement character
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const char32_t cp = platform::utf8_decode(p, len);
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

std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + shortest_float(v) + "`"; }

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: {
      auto v = value.get<std::int64_t>();
      // Non-negative integers take the unsigned path, as the text reader classes them; both paths
      // print the same integer phrase.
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
  return "null";
}

// For the number 5 where a string was expected: "invalid type: integer `5`, expected a string".
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe_json_value(found);
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace orvanel::storage::json

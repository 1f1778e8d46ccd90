// The "found" part of the JSON reader's wrong-kind messages: what stood where a value of another kind was due.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "json/token.hpp"

namespace orvanel::json {

// "null", "boolean `true`", "integer `5`", "integer `-1`", "floating point `2.5`", "string \"a\\\"b\"",
// "sequence" or "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: " + found + ", expected " + expected, e.g. "invalid type: integer `5`, expected a string".
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);

// The pieces, for readers that describe what they met in text.
std::string describe_string(std::string_view s);  // string "..." with quotation marks, backslashes, controls escaped
std::string describe_unsigned(std::uint64_t v);   // integer `5`
std::string describe_signed(std::int64_t v);      // integer `-1`
std::string describe_float(double v);             // floating point `2.5`
std::string describe_number(const Number& n);     // one of the three above
std::string describe_literal(Literal l);          // null, boolean `true`, boolean `false`
// "invalid type: " + found + ", expected " + expected, for a found text already described.
std::string invalid_type(std::string_view found, std::string_view expected);

// The reader's shortest form of a double: 2.5, 7.0, 1000.0, 1e16, 1.5e-7, -0.0.
std::string shortest_float(double v);

}  // namespace orvanel::json

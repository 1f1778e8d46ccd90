// The one tokenizer in its two scans: a value that is read (kept) and a member nobody reads (skipped) are
// judged by different rules, as the program's readers always have, and each keeps its own messages and places.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/value.hpp"

namespace orvanel::json {
namespace {

struct One {
  std::string name;
  bool operator==(const One&) const = default;
};

const Record<One>& one_record() {
  static const auto record = Record<One>("One").text("name", &One::name, Presence::defaulted);
  return record;
}

template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "" : r.error();
}

TEST(Scan, KeptAndSkippedValuesKeepTheirOwnRules) {
  struct Case {
    std::string value;
    std::string kept;     // parse_value(value); "" when read
    std::string skipped;  // {"x":value} into a record without x; "" when read
  };
  const Case cases[] = {
      {"[1,]", "trailing comma at line 1 column 4", "expected value at line 1 column 9"},
      {R"({"a":1,})", "trailing comma at line 1 column 8", "key must be a string at line 1 column 13"},
      {"[1,", "EOF while parsing a value at line 1 column 3", "expected value at line 1 column 9"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7", "key must be a string at line 1 column 13"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7", ""},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8", ""},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3", ""},
      {"1e999", "number out of range at line 1 column 5", ""},
      {"-", "EOF while parsing a value at line 1 column 1", "invalid number at line 1 column 7"},
      {"1.", "EOF while parsing a value at line 1 column 2", "invalid number at line 1 column 8"},
      {"1e", "EOF while parsing a value at line 1 column 2", "invalid number at line 1 column 8"},
      // A control character: after it when kept, on it when skipped.
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5", "EOF while parsing a string at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", "expected `,` or `]` at line 1 column 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_value(c.value)), c.kept) << c.value;
    EXPECT_EQ(outcome(one_record().from_text(R"({"x":)" + c.value + "}")), c.skipped) << c.value;
  }
}

TEST(Scan, SkippedValuesStillCountTowardsTheNestingLimit) {
  EXPECT_EQ(outcome(one_record().from_text(R"({"x":)" + std::string(200, '['))),
            "recursion limit exceeded at line 1 column 132");
  auto deepest = one_record().from_text(R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"name":"n"})");
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  EXPECT_EQ(deepest->name, "n");
}

TEST(Scan, AParsedMemberNobodyReadsIsNotWalked) {
  // Parsed values have no nesting limit; one that is skipped must not be walked however deep it is.
  const std::size_t depth = 100000;
  auto value = nlohmann::json::parse(R"({"name":"n","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  auto got = one_record().from_value(value);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->name, "n");
}

TEST(Scan, ARepeatedKeyIsPlacedPastTheBlanksAndABraceThatFollowIt) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"name":"a","name"})", "duplicate field `name` at line 1 column 19"},
      {R"({"name":"a","name"  })", "duplicate field `name` at line 1 column 21"},
      {R"({"name":"a","name" :1})", "duplicate field `name` at line 1 column 19"},
      {R"({"name":"a","name",})", "duplicate field `name` at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(one_record().from_text(c.text)), c.message) << c.text;
}

}  // namespace
}  // namespace orvanel::json

// Record declarations read and written, any value read, and the found part of the wrong-kind messages.
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/found.hpp"
#include "json/value.hpp"

namespace orvanel::json {
namespace {

// A record of another module declared the way that module would: every kind of member once.
struct Answer {
  // Member order fixes the array form: success, client_id, count, tags, inner, items, note, the
  // seven elements the length messages count.
  bool success = false;
  std::string client_id;
  std::uint64_t count = 0;
  std::vector<std::string> tags;
  struct Inner {
    std::string name;
    bool operator==(const Inner&) const = default;
  } inner;
  std::vector<Inner> items;
  std::string note = "none";
  bool operator==(const Answer&) const = default;
};

const Record<Answer>& answer_record() {
  // Both records are function-local statics built once; inner must exist before record, which
  // takes it for "inner" and "items".
  static const auto inner = Record<Answer::Inner>("Inner").text("name", &Answer::Inner::name);
  // Members declared without Presence::defaulted are required; items and note may be absent and
  // then keep the struct's defaults. Declaration order is also the order to_json writes.
  static const auto record = Record<Answer>("Answer")
                                 .boolean("success", &Answer::success)
                                 .text("client_id", &Answer::client_id)
                                 .u64("count", &Answer::count)
                                 .text_list("tags", &Answer::tags)
                                 .record("inner", &Answer::inner, inner)
                                 .record_list("items", &Answer::items, inner, Presence::defaulted)
                                 .text("note", &Answer::note, Presence::defaulted);
  return record;
}

TEST(RecordDeclaration, ReadsAndWritesEveryKindOfMember) {
  const std::string text =
      R"({"success":true,"client_id":"c","count":3,"tags":["a","b"],"inner":{"name":"n"},"items":[["x"],{"name":"y"}],"note":"z"})";
  auto got = answer_record().from_text(text);
  ASSERT_TRUE(got.ok()) << got.error();
  Answer want{true, "c", 3, {"a", "b"}, {"n"}, {{"x"}, {"y"}}, "z"};
  EXPECT_EQ(*got, want);
  // Output always uses the object form in declaration order, so the array-form item comes back as
  // {"name":"x"}.
  EXPECT_EQ(answer_record().to_json(*got),
            R"({"success":true,"client_id":"c","count":3,"tags":["a","b"],"inner":{"name":"n"},"items":[{"name":"x"},{"name":"y"}],"note":"z"})");
  auto from_value = answer_record().from_value(nlohmann::json::parse(text));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(*from_value, want);
}

TEST(RecordDeclaration, DefaultedMembersKeepTheirDefault) {
  // Five elements give the five required members; the absent items and note keep their defaults.
  auto got = answer_record().from_text(R"([false,"c",0,[],{"name":""}])");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->note, "none");
  EXPECT_TRUE(got->items.empty());
}

TEST(RecordDeclaration, MessagesNameTheRecord) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Positions are 1-based columns of the last character read: "{}" fails at column 2, the closing
  // brace. The duplicate client_id is placed at column 28, the closing quote of the repeated key.
  // Eight array elements fail as trailing characters at the eighth, while four elements are
  // measured against all seven, not only the required five.
  const Case cases[] = {
      {"{}", "missing field `success` at line 1 column 2"},
      {R"({"success":true})", "missing field `client_id` at line 1 column 16"},
      {R"([true,"c",1,[]])", "invalid length 4, expected struct Answer with 7 elements at line 1 column 15"},
      {R"([true,"c",1,[],{"name":""},[],"n",1])", "trailing characters at line 1 column 35"},
      {R"("text")", "invalid type: string \"text\", expected struct Answer at line 1 column 6"},
      {R"({"success":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"client_id":"a","client_id":"b"})", "duplicate field `client_id` at line 1 column 28"},
      {R"({"inner":[]})", "invalid length 0, expected struct Inner with 1 elements at line 1 column 11"},
      {R"({"items":[5]})", "invalid type: integer `5`, expected struct Inner at line 1 column 11"},
      {"<html>", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto got = answer_record().from_text(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.message) << c.text;
  }
}

TEST(RecordDeclaration, ParsedValuesCarryNoPosition) {
  using nlohmann::json;
  struct Case {
    json value;
    std::string message;
  };
  // Parsed values give the same messages without a place. Where text reports eight elements as
  // trailing characters, a parsed array reports "expected fewer elements in array". 1e3 parses as
  // floating point, so it is refused as a u64 even though it is whole.
  const Case cases[] = {
      {json::object(), "missing field `success`"},
      {json::parse(R"({"success":true,"count":1})"), "missing field `client_id`"},
      {json::parse(R"([true])"), "invalid length 1, expected struct Answer with 7 elements"},
      {json::parse(R"([true,"c",0,[],["n"],[],"z",8])"), "invalid length 8, expected fewer elements in array"},
      {json(nullptr), "invalid type: null, expected struct Answer"},
      {json(5), "invalid type: integer `5`, expected struct Answer"},
      {json::parse(R"({"success":true,"client_id":"c","count":-1})"), "invalid value: integer `-1`, expected u64"},
      {json::parse(R"({"success":true,"client_id":"c","count":1e3})"), "invalid type: floating point `1000.0`, expected u64"},
      {json::parse(R"({"success":true,"client_id":"c","count":"7"})"), "invalid type: string \"7\", expected u64"},
      {json::parse(R"({"client_id":1,"success":1})"), "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = answer_record().from_value(c.value);
    ASSERT_FALSE(got.ok()) << c.value.dump();
    EXPECT_EQ(got.error(), c.message) << c.value.dump();
  }
}

TEST(ParseValue, AnyValueWithTheSameMessages) {
  // The repeated "message" keeps its last value; -0 parses as a float with its sign kept, and the
  // largest u64 stays unsigned.
  auto v = parse_value(R"( {"message":"first","message":"last","n":[1,-2,2.5,-0,18446744073709551615,null,true]} )");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["message"], "last");
  const auto& n = (*v)["n"];
  EXPECT_TRUE(n[0].is_number_unsigned());
  EXPECT_TRUE(n[1].is_number_integer());
  EXPECT_EQ(n[1].get<std::int64_t>(), -2);
  EXPECT_TRUE(n[3].is_number_float());
  EXPECT_TRUE(std::signbit(n[3].get<double>()));
  EXPECT_EQ(n[4].get<std::uint64_t>(), 18446744073709551615ULL);

  struct Case {
    std::string text;
    std::string message;
  };
  // An empty text fails at column 0, and a leading byte-order mark is not skipped. Nesting 128
  // deep fails at the 128th bracket.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto got = parse_value(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.message) << c.text;
  }
  // 127 levels is the deepest nesting that still parses.
  EXPECT_TRUE(parse_value(std::string(127, '[') + std::string(127, ']')).ok());
}

TEST(Found, DescribesEveryKindOfParsedValue) {
  using nlohmann::json;
  struct Case {
    json value;
    std::string found;
  };
  const Case cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json::parse("5"), "integer `5`"},
      {json::parse("-1"), "integer `-1`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {json::parse("2.5"), "floating point `2.5`"},
      {json::parse("7.0"), "floating point `7.0`"},
      {json::parse("1e3"), "floating point `1000.0`"},
      {json::parse("18446744073709551616"), "floating point `1.8446744073709552e19`"},
      {json::parse("0.1"), "floating point `0.1`"},
      {json::parse("1e-7"), "floating point `1e-7`"},
      {json::parse("\"plain\""), "string \"plain\""},
      {json("q\"b\\s\nt\tr\r0" + std::string(1, '\0') + "\x01\x7f"), "string \"q\\\"b\\\\s\\nt\\tr\\r0\\0\\u{1}\\u{7f}\""},
      {json("é/東"), "string \"é/東\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.found) << c.value.dump();
  EXPECT_EQ(invalid_type_message(json(5), "a string"), "invalid type: integer `5`, expected a string");
}

TEST(Found, ShortestFloatForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values up to 1e15 print in full with ".0"; from 1e16 an exponent is used. Small values
  // stay plain down to 0.00001, and 1e-6 uses an exponent. The sign of -0.0 is kept.
  const Case cases[] = {
      {2.5, "2.5"},         {7.0, "7.0"},     {1000.0, "1000.0"}, {0.0, "0.0"},       {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},           {1e16, "1e16"},     {1.5e16, "1.5e16"}, {0.0001, "0.0001"},
      {0.00001, "0.00001"}, {1e-6, "1e-6"},   {1.25e-7, "1.25e-7"}, {-3.75, "-3.75"}, {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_float(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace orvanel::json

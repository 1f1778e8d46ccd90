// Tests of mending lone surrogate escapes in a call's JSON text.
#include "platform/gui/bridge_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace orvanel::platform::gui {
namespace {

// The helper takes its own copy, mends it in place and returns it, so each case's literal stays
// untouched.
std::string mended(std::string text) {
  replace_lone_surrogate_escapes(text);
  return text;
}

TEST(BridgeJson, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  struct Case {
    const char* what;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"lone high", R"({"t":"T \ud800"})", R"({"t":"T \uFFFD"})"},
      {"lone high, upper-case hex", R"({"t":"\uDBFFx"})", R"({"t":"\uFFFDx"})"},
      {"lone low", R"({"t":"\udc00 end"})", R"({"t":"\uFFFD end"})"},
      {"reversed pair", R"(["\udfff\udbff"])", R"(["\uFFFD\uFFFD"])"},
      {"high before a valid pair", R"(["\ud800\ud83d\ude00"])", R"(["\uFFFD\ud83d\ude00"])"},
      {"high before another escape", R"(["\ud800\u0041"])", R"(["\uFFFD\u0041"])"},
      {"high at the end of the text", R"(\ud800)", R"(\uFFFD)"},
      {"valid pair kept", R"({"t":"\ud83d\ude00"})", R"({"t":"\ud83d\ude00"})"},
      {"other escapes kept", R"(["\u00e9\n\"\/\u2028"])", R"(["\u00e9\n\"\/\u2028"])"},
      {"escaped backslash before u", R"(["\\ud800"])", R"(["\\ud800"])"},
      {"two escaped backslashes, then an escape", R"(["\\\\\ud800"])", R"(["\\\\\uFFFD"])"},
      {"escaped quote before u", R"(["\"ud800"])", R"(["\"ud800"])"},
      {"short escape at the end", R"(["\ud8)", R"(["\ud8)"},
      {"in a key", R"({"\udc01":1})", R"({"\uFFFD":1})"},
      {"no escapes", R"({"cmd":"print_raw_job","args":{}})", R"({"cmd":"print_raw_job","args":{}})"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mended(c.text), c.want) << c.what;
}

// The parser the bridge uses refuses the text as the web view writes it, and takes the mended text with
// the rest of each string intact.
TEST(BridgeJson, AMendedCallParsesWithItsTextsKept) {
  const std::string call =
      R"({"cmd":"print_raw_job","args":{"jobId":"j\udc00","title":"T \ud800 end","content":"\\ud800","x":"\ud83d\ude00"}})";
  // With exceptions off, parse gives a discarded value for text it refuses, here because of the
  // lone halves.
  EXPECT_TRUE(nlohmann::json::parse(call, nullptr, false).is_discarded());
  const auto parsed = nlohmann::json::parse(mended(call), nullptr, false);
  ASSERT_TRUE(parsed.is_object());
  const auto& args = parsed["args"];
  // The mended escapes decode to the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(args["jobId"], "j\xEF\xBF\xBD");
  EXPECT_EQ(args["title"], "T \xEF\xBF\xBD end");
  // The escaped backslash keeps this as six literal characters, with no replacement.
  EXPECT_EQ(args["content"], "\\ud800");
  // The valid pair decodes to one four-byte UTF-8 character.
  EXPECT_EQ(args["x"], "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace orvanel::platform::gui

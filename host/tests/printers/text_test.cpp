// Tests of the UTF-8 repair and truncation used on spooler texts.
#include <gtest/gtest.h>

#include "platform/utf8.hpp"

namespace orvanel::platform {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ValidTextStaysAndEachBrokenPartIsOneReplacement) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Front Desk", "Front Desk"},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", kBad},
      {"\x80\x80", kBad + kBad},  // lone continuation bytes
      {"\xC3", kBad},             // cut short at the end
      {"\xE2\x82", kBad},         // one replacement for the whole cut-short sequence
      {"\xE2\x82x", kBad + "x"},
      {"\xC0\xAF", kBad + kBad},                        // overlong forms never start a sequence
      {"\xED\xA0\x80", kBad + kBad + kBad},             // an encoded surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8Truncate, CutsOnCharacterBoundaries) {
  EXPECT_EQ(utf8_truncate("abc", 5), "abc");
  EXPECT_EQ(utf8_truncate("abc", 2), "ab");
  EXPECT_EQ(utf8_truncate("a\xC3\xA9", 2), "a");
  EXPECT_EQ(utf8_truncate("a\xC3\xA9", 3), "a\xC3\xA9");
  EXPECT_EQ(utf8_truncate("\xF0\x9F\x96\xA8\xF0\x9F\x96\xA8", 7), "\xF0\x9F\x96\xA8");
  EXPECT_EQ(utf8_truncate("\xF0\x9F\x96\xA8", 0), "");
}

}  // namespace
}  // namespace orvanel::platform

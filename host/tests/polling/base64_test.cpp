#include "polling/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvanel::polling {
namespace {

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, DecodesCanonicalText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"Zg==", "f"},        {"Zm8=", "fo"},        {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (auto [in, out] : cases) {
    auto r = base64_decode(in);
    ASSERT_TRUE(r.ok()) << in << ": " << r.error();
    EXPECT_EQ(text(*r), out) << in;
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},   // padding inside the text
      {"Zm9vY===", "Invalid symbol 61, offset 5."},   // padding after one symbol of the quad
      {"=", "Invalid symbol 61, offset 0."},
      {"Zm9=v", "Invalid symbol 61, offset 3."},
      {"Zg=a", "Invalid symbol 61, offset 2."},       // a symbol after padding
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},                      // padding missing
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."}, // low bits that carry no data are set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (auto [in, message] : cases) {
    auto r = base64_decode(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error(), message) << in;
  }
}

TEST(Base64, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Zm9v\r\n", "Zm9v"},
      {"\t\v\f Zm9v \x0b", "Zm9v"},
      {"\xc2\xa0Zm9v\xc2\x85", "Zm9v"},                       // no-break space, next line
      {"\xe3\x80\x80Zm9v\xe2\x80\xa8\xe2\x80\x89", "Zm9v"},   // ideographic space, line separator, thin space
      {"Zm9v\nYmFy", "Zm9v\nYmFy"},
      {"\xe2\x80\x8bZm9v", "\xe2\x80\x8bZm9v"},               // zero-width space is not white space
      {" \xc3\xa9 ", "\xc3\xa9"},
      {"   ", ""},
      {"\xff Zm9v \xe2\x80", "\xff Zm9v \xe2\x80"},           // broken UTF-8 stops the trim
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_whitespace(in), out) << in;
}

}  // namespace
}  // namespace orvanel::polling

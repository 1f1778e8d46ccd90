// Tests of the strict base64 decoder: canonical text, refusals with their positions, in-place decoding.
#include "polling/base64.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orvanel::polling {
namespace {

std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

const std::pair<const char*, const char*> CANONICAL[] = {
    {"", ""},         {"Zg==", "f"},        {"Zm8=", "fo"},        {"Zm9v", "foo"},
    {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
};

const std::pair<const char*, const char*> NOT_CANONICAL[] = {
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
    {"Zm9vYmFyZm9vYmFyZm9vYmFy\x80", "Invalid symbol 128, offset 24."},  // a late fault, after bytes were written
};

TEST(Base64, DecodesCanonicalText) {
  for (auto [in, out] : CANONICAL) {
    auto r = base64_decode(in);
    ASSERT_TRUE(r.ok()) << in << ": " << printing::base64_failure_text(r.failure());
    EXPECT_EQ(text(*r), out) << in;
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  for (auto [in, message] : NOT_CANONICAL) {
    auto r = base64_decode(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(printing::base64_failure_text(r.failure()), message) << in;
  }
}

// Decoding over the text's own storage, from inside a longer text as a trimmed job content is: the same
// bytes, and the same texts with offsets counted from the part's start.
TEST(Base64, DecodesInPlaceAsIntoItsOwnBuffer) {
  const std::string before = " \t";
  const std::string after = "\r\n  ";
  for (auto [in, out] : CANONICAL) {
    std::string content = before + in + after;
    auto r = base64_decode_in_place(content, before.size(), std::strlen(in));
    ASSERT_TRUE(r.ok()) << in << ": " << printing::base64_failure_text(r.failure());
    EXPECT_EQ(text(*r), out) << in;
    EXPECT_EQ(static_cast<const void*>(r->data()), static_cast<const void*>(content.data())) << in;
  }
  for (auto [in, message] : NOT_CANONICAL) {
    std::string content = before + in + after;
    auto r = base64_decode_in_place(content, before.size(), std::strlen(in));
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(printing::base64_failure_text(r.failure()), message) << in;
  }
  // A large text, as a job brings it: every byte value, many times over.
  std::string bytes;
  for (int round = 0; round < 4096; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b * 7 + round) & 0xFF));
  }
  bytes.push_back('x');  // so that the text ends in padding
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    encoded += alphabet[(v >> 18) & 63];
    encoded += alphabet[(v >> 12) & 63];
    encoded += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    encoded += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  std::string content = before + encoded + after;
  auto r = base64_decode_in_place(content, before.size(), encoded.size());
  ASSERT_TRUE(r.ok()) << printing::base64_failure_text(r.failure());
  EXPECT_EQ(text(*r), bytes);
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

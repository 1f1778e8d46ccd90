// The sign-in callback's URL reading: the query a browser's URL parser finds, and its form-encoded pairs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/callback_url.hpp"

namespace orvanel::lib {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, DecodesAsBrowsersDo) {
  struct Case {
    const char* query;
    Pairs pairs;
  };
  const Case cases[] = {
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"t=%2B%20%41", {{"t", "+ A"}}},
      {"t=a=b", {{"t", "a=b"}}},               // split at the first "=" only
      {"flag", {{"flag", ""}}},                // no "=": empty value
      {"=v", {{"", "v"}}},
      {"&&a=1&&", {{"a", "1"}}},               // empty sequences skipped
      {"", {}},
      {"t=%zz%4", {{"t", "%zz%4"}}},           // malformed escapes stay as they are
      {"t=%E2%9C%93", {{"t", "\u2713"}}},
      {"t=%FF", {{"t", "\uFFFD"}}},            // bytes that are no UTF-8
      {"t=%EF%BB%BFx", {{"t", "\uFEFFx"}}},    // a byte-order mark is kept
      {"T=1&token=2", {{"T", "1"}, {"token", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs);
  }
}

TEST(CallbackUrl, QueryOrParseFailure) {
  struct Case {
    const char* target;
    bool parses;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"/?token=a", true, "token=a"},
      {"/path/x?q=1#frag?x", true, "q=1"},
      {"/#frag?q=1", true, std::nullopt},
      {"/plain", true, std::nullopt},
      {"?q", true, "q"},                      // "http://localhost?q"
      {"\\?q", true, "q"},                    // a backslash is a slash in http URLs
      {"", true, std::nullopt},
      {":8080/?q", true, "q"},
      {":/?q", true, "q"},                    // empty port
      {"x.example/?q", true, "q"},           // host "localhostx.example"
      {":pw@127.0.0.1/?q", true, "q"},        // credentials, then the host
      {":pw@[::1]:9/?q", true, "q"},
      {":pw@[::ffff:1.2.3.4]/?q", true, "q"},
      {":pw@%31%32%37.0.0.1/?q", true, "q"},  // percent-decoded host
      {"/?q\x01", true, "q"},                 // trailing controls dropped
      {":99999/?q", false, std::nullopt},     // port out of range
      {":80a/?q", false, std::nullopt},
      {"@/?q", false, std::nullopt},          // credentials without a host
      {":pw@:80/?q", false, std::nullopt},
      {"%/?q", false, std::nullopt},          // forbidden code points in the host
      {"^?q", false, std::nullopt},
      {"|?q", false, std::nullopt},
      {"[?q", false, std::nullopt},
      {"%00/?q", false, std::nullopt},
      {".1/?q", false, std::nullopt},         // "localhost.1" ends in a number but is no IPv4 address
      {".0x10?q", false, std::nullopt},
      {":pw@1.2.3.256/?q", false, std::nullopt},
      {":pw@0x7f.1/?q", true, "q"},
      {":pw@[::1/?q", false, std::nullopt},
      {":pw@[1:2:3:4:5:6:7:8:9]/?q", false, std::nullopt},
      {":pw@[::1::2]/?q", false, std::nullopt},
      {":pw@[xyz]/?q", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = callback_url_query(c.target);
    ASSERT_EQ(r.ok(), c.parses);
    if (c.parses) {
      EXPECT_EQ(r.value(), c.query);
    }
  }
}

}  // namespace
}  // namespace orvanel::lib

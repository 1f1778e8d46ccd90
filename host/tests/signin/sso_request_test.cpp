#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/sso_listener.hpp"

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

TEST(CallbackRequest, AcceptsOnlyBothValues) {
  struct Case {
    std::string request;
    std::optional<SsoLoginPayload> payload;
  };
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const Case cases[] = {
      {"GET /?token=tok&client_id=cid" + tail, SsoLoginPayload{"cid", "tok"}},
      {"POST /anything?client_id=cid&token=tok" + tail, SsoLoginPayload{"cid", "tok"}},
      {"GET /?token=a%2Bb+c&client_id=x" + tail, SsoLoginPayload{"x", "a+b c"}},
      {"GET /?client_id=one&token=t&client_id=two" + tail, SsoLoginPayload{"two", "t"}},
      {"GET /?token=t&client_id=c&extra=1" + tail, SsoLoginPayload{"c", "t"}},
      {"GET /?token=t&client_id=%C3%A9" + tail, SsoLoginPayload{"\u00e9", "t"}},
      {"GET /?token=t&client_id=c", SsoLoginPayload{"c", "t"}},             // no line feed at all
      {"GET /?token=t&client_id=c\n", SsoLoginPayload{"c", "t"}},           // bare line feed
      {"GET\t/?token=t&client_id=c", SsoLoginPayload{"c", "t"}},
      {"GET\u00a0/?token=t&client_id=c" + tail, SsoLoginPayload{"c", "t"}},  // Unicode blank
      {"  GET   /?token=t&client_id=c  " + tail, SsoLoginPayload{"c", "t"}},
      {"GET /?token=t&client_id=c\xff" + tail, SsoLoginPayload{"c\uFFFD", "t"}},
      {"GET /?token=&client_id=c" + tail, std::nullopt},
      {"GET /?client_id=c" + tail, std::nullopt},
      {"GET /?token=t" + tail, std::nullopt},
      {"GET /?Token=t&client_id=c" + tail, std::nullopt},
      {"GET /?token=t&client_id=" + tail, std::nullopt},
      {"GET /#?token=t&client_id=c" + tail, std::nullopt},
      {"GET :99999/?token=t&client_id=c" + tail, std::nullopt},
      {"GET" + tail, std::nullopt},
      {"", std::nullopt},
      {"\r\nGET /?token=t&client_id=c" + tail, std::nullopt},  // the first line is empty
      {"GET /?token=t\r\n&client_id=c" + tail, std::nullopt},   // only the first line counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(parse_sso_callback_request(c.request), c.payload);
  }
}

TEST(CallbackRequest, FirstLineOfFullBufferWithoutLineFeed) {
  std::string request = "GET /?client_id=c&token=" + std::string(2048 - 24, 'k');
  ASSERT_EQ(request.size(), 2048u);
  auto payload = parse_sso_callback_request(request);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->socket_token, std::string(2048 - 24, 'k'));
}

TEST(CallbackReplies, SuccessPageAndRejection) {
  std::string reply = build_sso_success_response();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: ";
  ASSERT_EQ(reply.rfind(head, 0), 0u);
  auto blank = reply.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  std::string headers = reply.substr(0, blank + 2);
  std::string page = reply.substr(blank + 4);
  EXPECT_EQ(headers, head + std::to_string(page.size()) + "\r\nConnection: close\r\n");

  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(page.substr(page.size() - 7), "</html>");
  for (const char* part : {"<title>Orvanel Login Success</title>", "<div class=\"card\">",
                           "<h1>\xE2\x9C\x93 Authenticated Successfully</h1>",
                           "<p>Your Orvanel Desktop App is now connected. You can close this browser tab and "
                           "return to the application.</p>",
                           "#f8fafc", "#1e293b", "#10b981", "#64748b", "max-width: 400px",
                           "0 4px 6px -1px rgb(0 0 0 / 0.1), 0 2px 4px -2px rgb(0 0 0 / 0.1)"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }

  std::string_view rejection = sso_rejection_response();
  EXPECT_EQ(rejection.size(), 82u);
  EXPECT_EQ(rejection,
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\nConnection: close\r\n\r\nInvalid request");
}

TEST(SsoLoginPayload, EventPayloadJson) {
  EXPECT_EQ(sso_login_payload_to_json({"c1", "t1"}), R"({"client_id":"c1","socket_token":"t1"})");
  EXPECT_EQ(sso_login_payload_to_json({"a\"b\\", "x\ny\u00e9/"}),
            "{\"client_id\":\"a\\\"b\\\\\",\"socket_token\":\"x\\ny\u00e9/\"}");
}

}  // namespace
}  // namespace orvanel::lib

// The sign-in callback's request decision, its two replies, and the event's payload.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/sso_listener.hpp"

namespace orvanel::lib {
namespace {

// Each row pairs a raw request with the payload it must give, or nullopt for a refusal. The rows
// show that only the first line is read and the target is taken after the method word, whatever
// blanks come first. Values are percent-decoded, with plus read as a space. A later client_id
// replaces an earlier one and unknown keys are ignored. The request is refused when either value
// is missing or empty, or when a key differs in letter case.
TEST(CallbackRequest, AcceptsOnlyBothValues) {
  struct Case {
    std::string request;
    std::optional<SsoLoginPayload> payload;
  };
  // The tail gives most rows a full header block, so the rows without it show that no line end is
  // required.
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
  // SCOPED_TRACE tags any failure with the request text, so the failing row can be found in the
  // table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(parse_sso_callback_request(c.request), c.payload);
  }
}

// The prefix "GET /?client_id=c&token=" is 24 bytes, so a token of 2048 - 24 bytes makes a full
// 2048-byte buffer with no line feed. The payload must still come back with the whole token, so
// the entire buffer counts as the first line.
TEST(CallbackRequest, FirstLineOfFullBufferWithoutLineFeed) {
  std::string request = "GET /?client_id=c&token=" + std::string(2048 - 24, 'k');
  ASSERT_EQ(request.size(), 2048u);
  auto payload = parse_sso_callback_request(request);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->socket_token, std::string(2048 - 24, 'k'));
}

// The success reply's header block must match byte for byte, and its Content-Length must equal the
// body measured after the blank line. The body must also hold each listed piece of markup and
// style.
TEST(CallbackReplies, SuccessPageAndRejection) {
  std::string reply = build_sso_success_response();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: ";
  ASSERT_EQ(reply.rfind(head, 0), 0u);
  auto blank = reply.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  // blank + 2 keeps the last header's CRLF in headers, and blank + 4 skips the whole blank line,
  // so page is exactly the body that Content-Length counts.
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
  // 82 bytes is the 67-byte header block plus the 15-byte body "Invalid request", which agrees
  // with its Content-Length of 15.
  EXPECT_EQ(rejection.size(), 82u);
  EXPECT_EQ(rejection,
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\nConnection: close\r\n\r\nInvalid request");
}

// The event payload is compact JSON with client_id before socket_token. Quotes, backslashes and
// line feeds are escaped, while non-ASCII text and the slash are written unchanged.
TEST(SsoLoginPayload, EventPayloadJson) {
  EXPECT_EQ(sso_login_payload_to_json({"c1", "t1"}), R"({"client_id":"c1","socket_token":"t1"})");
  EXPECT_EQ(sso_login_payload_to_json({"a\"b\\", "x\ny\u00e9/"}),
            "{\"client_id\":\"a\\\"b\\\\\",\"socket_token\":\"x\\ny\u00e9/\"}");
}

}  // namespace
}  // namespace orvanel::lib

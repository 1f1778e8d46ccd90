// Tests of the HTTP client against loopback servers: answers, failure texts, limits, redirects, proxies.
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loopback_http_server.hpp"
#include "loopback_proxy.hpp"

namespace orvanel::platform {
namespace {

// Larger than one read of the client's, so that it arrives in many pieces.
const std::string LARGE = [] {
  std::string body;
  // Numbered lines are appended until the body reaches 3 MiB, so it ends just past 3*1024*1024
  // bytes rather than exactly there.
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += "line " + std::to_string(i) + "\n";
  return body;
}();

// Maps each request target to the raw reply the loopback server sends; any other target gets a
// 500. The tests expect "" (/closed) to fail as a send error and "HOLD" (/hold) to run into the
// time limit.
std::string routes(const HttpTestRequest& r) {
  const std::string& t = r.target;
  if (t == "/large") return LoopbackHttpServer::answer(200, "OK", LARGE);
  if (t == "/chunked") {
    // Chunks of 5 and 6 bytes, then a zero-size chunk ending the body, decode to "hello world".
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
           "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  }
  // A lower-case header name with two spaces before the value must still give the 5-byte body.
  if (t == "/lower-case-length") return "HTTP/1.1 200 OK\r\ncontent-length:  5\r\nConnection: close\r\n\r\nhello";
  // A length no body could have: the client must neither trust it nor fail on it.
  if (t == "/huge-length") {
    // Only 9 bytes follow before the close, so the client is expected to report a body error, not
    // a failed request.
    return "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999\r\nConnection: close\r\n\r\nonly part";
  }
  if (t == "/ok") return LoopbackHttpServer::answer(200, "OK", "hello");
  if (t == "/empty") return LoopbackHttpServer::answer(200, "OK", "");
  if (t == "/missing") return LoopbackHttpServer::answer(404, "Not Found", "no such thing");
  if (t == "/odd") return LoopbackHttpServer::answer(499, "Client Closed", "{\"message\":\"x\"}");
  if (t == "/moved") return LoopbackHttpServer::answer(302, "Found", "", "Location: /ok\r\n");
  // rfind at position 0 is a prefix test; /loopN always redirects to /loopN+1, so following never
  // ends and the client has to give up with a redirect error.
  if (t.rfind("/loop", 0) == 0) {
    int n = std::stoi(t.substr(5));
    return LoopbackHttpServer::answer(302, "Found", "", "Location: /loop" + std::to_string(n + 1) + "\r\n");
  }
  // Promises 100 bytes, sends 9 and closes: a cut-short body.
  if (t == "/short") return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly part";
  if (t == "/closed") return "";
  if (t == "/hold") return "HOLD";
  // Echoes the request body with 201, so the POST tests can see which body arrived after a
  // redirect.
  if (t == "/echo") return LoopbackHttpServer::answer(201, "Created", r.body);
  // Both redirect to /echo; the tests expect the 303 to be followed as a GET without a body and
  // the 307 to repeat the POST with its body.
  if (t == "/see-other") return LoopbackHttpServer::answer(303, "See Other", "", "Location: /echo\r\n");
  if (t == "/temporary") return LoopbackHttpServer::answer(307, "Temporary Redirect", "", "Location: /echo\r\n");
  return LoopbackHttpServer::answer(500, "Internal Server Error", "");
}

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

class HttpClient : public ::testing::Test {
 protected:
  LoopbackHttpServer server{routes};
  // read_body_on_error false asks the client to leave an error status's body unread.
  HttpRequest get(const std::string& path, bool read_body_on_error = true) {
    HttpRequest r;
    r.url = server.url(path);
    r.read_body_on_error = read_body_on_error;
    return r;
  }
};

TEST_F(HttpClient, AnswersStatusAndBody) {
  struct Case {
    const char* path;
    long status;
    const char* body;
  };
  const Case cases[] = {
      {"/ok", 200, "hello"},        {"/empty", 200, ""},
      {"/missing", 404, "no such thing"}, {"/odd", 499, "{\"message\":\"x\"}"},
      {"/moved", 200, "hello"},  // redirect followed
      {"/large", 200, LARGE.c_str()},     {"/chunked", 200, "hello world"},
      {"/lower-case-length", 200, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = http_send(get(c.path));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(text(r->body), c.body);
    EXPECT_FALSE(r->body_error.has_value());
  }
}

TEST_F(HttpClient, ErrorBodyLeftUnreadWhenAsked) {
  // With read_body_on_error false, the 404 status still comes back but with an empty body and no
  // body error.
  auto r = http_send(get("/missing", false));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(r->body.empty());
  EXPECT_FALSE(r->body_error.has_value());
}

TEST_F(HttpClient, FailureTexts) {
  const std::string base = server.url("");
  struct Case {
    std::string url;
    std::string want;
  };
  // Each text names the kind of failure and the URL; an unparsable address shows no URL, and ftp
  // and file addresses are refused as builder errors. Port 1 is expected to refuse connections.
  const Case cases[] = {
      {base + "/loop0", "error following redirect for url (" + base + "/loop0)"},
      {base + "/closed", "error sending request for url (" + base + "/closed)"},
      {"http://127.0.0.1:1/x", "error sending request for url (http://127.0.0.1:1/x)"},
      {"not a url", "builder error"},
      {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest req;
    req.url = c.url;
    auto r = http_send(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(HttpClient, AddressIsShownNormalised) {
  HttpRequest req;
  req.url = "http://127.0.0.1:1";
  auto r = http_send(req);
  ASSERT_FALSE(r.ok());
  // The address without a path is shown with a trailing slash, its normalised form.
  EXPECT_EQ(r.error(), "error sending request for url (http://127.0.0.1:1/)");
}

TEST_F(HttpClient, BodyCutShortIsABodyError) {
  // Both a short body and an impossible length leave the request ok with status 200; the trouble
  // is reported only in body_error.
  for (const char* path : {"/short", "/huge-length"}) {
    SCOPED_TRACE(path);
    auto r = http_send(get(path));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body_error, "request or response body error for url (" + server.url(path) + ")");
  }
}

TEST_F(HttpClient, TimeLimitEndsASilentExchange) {
  HttpRequest req = get("/hold");
  // A 300 ms total limit against a server that never answers makes the whole send fail, reported
  // as a send error.
  req.total_timeout_ms = 300;
  auto r = http_send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/hold") + ")");
}

TEST_F(HttpClient, PostSendsJsonBodyWithItsTypeOnly) {
  HttpRequest req = get("/echo");
  req.method = "POST";
  req.json_body = R"({"username":"a","password":"b"})";
  auto r = http_send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(text(r->body), *req.json_body);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& head = seen[0].head;
  EXPECT_EQ(seen[0].method, "POST");
  // The head is searched for Content-Type and Accept being present and for User-Agent, Expect and
  // Accept-Encoding being absent.
  EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(head.find("Accept: */*"), std::string::npos);
  EXPECT_EQ(head.find("User-Agent"), std::string::npos);
  EXPECT_EQ(head.find("Expect"), std::string::npos);
  EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos);
}

TEST_F(HttpClient, PostRedirectsTurnIntoGetsOrRepeatThePost) {
  struct Case {
    const char* path;
    const char* method_after;
    bool body_after;
  };
  const Case cases[] = {{"/see-other", "GET", false}, {"/temporary", "POST", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest req = get(c.path);
    req.method = "POST";
    req.json_body = R"({"username":"a"})";
    auto r = http_send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 201);
    auto seen = server.requests();
    // The server records every request, so the last one is the request made after the redirect.
    ASSERT_GE(seen.size(), 2u);
    const HttpTestRequest& second = seen.back();
    EXPECT_EQ(second.target, "/echo");
    EXPECT_EQ(second.method, c.method_after);
    EXPECT_EQ(second.body, c.body_after ? *req.json_body : "");
    // A redirect without a body must also drop Content-Type; when the body is repeated, the header
    // is kept.
    EXPECT_EQ(second.head.find("Content-Type") != std::string::npos, c.body_after) << second.head;
  }
}

TEST_F(HttpClient, ProxyFromTheEnvironment) {
  LoopbackProxy a(LoopbackProxy::Mode::Forward);
  LoopbackProxy b(LoopbackProxy::Mode::Forward);
  struct Case {
    std::map<std::string, std::string> env;
    const LoopbackProxy* via;  // null: straight to the server
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", a.url()}}, &a},
      {{{"http_proxy", b.url()}, {"HTTP_PROXY", a.url()}}, &b},
      {{{"HTTP_PROXY", a.url()}, {"ALL_PROXY", b.url()}}, &a},
      {{{"HTTP_PROXY", ""}, {"ALL_PROXY", b.url()}}, &b},
      {{{"all_proxy", b.url()}}, &b},
      {{{"HTTP_PROXY", a.url()}, {"NO_PROXY", "127.0.0.1"}}, nullptr},
      {{{"HTTP_PROXY", a.url()}, {"no_proxy", "localhost,127.0.0.1"}}, nullptr},
      {{{"HTTPS_PROXY", a.url()}, {"https_proxy", b.url()}}, nullptr},  // not for an http:// address
      {{}, nullptr},
  };
  // A request through a proxy carries the full URL in its request line, which is what a proxied
  // GET is compared with.
  const std::string forwarded = "GET " + server.url("/ok") + " HTTP/1.1";
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.env) trace += name + "=" + value + " ";
    SCOPED_TRACE(trace);
    ProxyEnvironment env(c.env);
    // Counts taken before the send show which proxy, if any, carried this case's request.
    const auto seen_a = a.requests().size(), seen_b = b.requests().size();
    auto r = http_send(get("/ok"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(text(r->body), "hello");
    EXPECT_EQ(a.requests().size(), seen_a + (c.via == &a ? 1 : 0));
    EXPECT_EQ(b.requests().size(), seen_b + (c.via == &b ? 1 : 0));
    if (c.via != nullptr && !c.via->requests().empty()) {
      EXPECT_EQ(c.via->requests().back(), forwarded);
    }
  }
}

TEST_F(HttpClient, ProxyThatRefuses) {
  for (auto mode : {LoopbackProxy::Mode::Refuse407, LoopbackProxy::Mode::Refuse403}) {
    LoopbackProxy proxy(mode);
    const long code = mode == LoopbackProxy::Mode::Refuse407 ? 407 : 403;
    SCOPED_TRACE(code);
    // Both variables point at the refusing proxy, so the https address goes through a CONNECT and
    // the plain http one is sent to it directly.
    ProxyEnvironment env({{"HTTP_PROXY", proxy.url()}, {"HTTPS_PROXY", proxy.url()}});
    // A refused tunnel is no answer from the server: nothing behind the proxy was reached.
    HttpRequest secure_get;
    // The assignment sets the request's URL and keeps a copy in secure for the expected texts.
    const std::string secure = secure_get.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/ok";
    auto tunnel = http_send(secure_get);
    ASSERT_FALSE(tunnel.ok());
    EXPECT_EQ(tunnel.error(), "error sending request for url (" + secure + ")");
    EXPECT_EQ(proxy.requests(),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1"});
    // A plain request is answered by the proxy itself, like any server.
    auto plain = http_send(get("/ok"));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->status, code);
    EXPECT_FALSE(plain->body_error.has_value());
  }
  // Nothing reached the origin server in either mode: every request stopped at the proxy.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpStatusText, ReasonPhrases) {
  struct Case {
    long code;
    const char* want;
  };
  // Known codes get their reason phrase, 418 included; codes with none, in any range, get
  // "<unknown status code>".
  const Case cases[] = {{404, "404 Not Found"},
                        {401, "401 Unauthorized"},
                        {418, "418 I'm a teapot"},
                        {500, "500 Internal Server Error"},
                        {306, "306 <unknown status code>"},
                        {499, "499 <unknown status code>"},
                        {509, "509 <unknown status code>"},
                        {999, "999 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.code), c.want);
}

}  // namespace
}  // namespace orvanel::platform

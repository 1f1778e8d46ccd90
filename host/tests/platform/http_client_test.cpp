#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "loopback_http_server.hpp"

namespace orvanel::platform {
namespace {

std::string routes(const HttpTestRequest& r) {
  const std::string& t = r.target;
  if (t == "/ok") return LoopbackHttpServer::answer(200, "OK", "hello");
  if (t == "/empty") return LoopbackHttpServer::answer(200, "OK", "");
  if (t == "/missing") return LoopbackHttpServer::answer(404, "Not Found", "no such thing");
  if (t == "/odd") return LoopbackHttpServer::answer(499, "Client Closed", "{\"message\":\"x\"}");
  if (t == "/moved") return LoopbackHttpServer::answer(302, "Found", "", "Location: /ok\r\n");
  if (t.rfind("/loop", 0) == 0) {
    int n = std::stoi(t.substr(5));
    return LoopbackHttpServer::answer(302, "Found", "", "Location: /loop" + std::to_string(n + 1) + "\r\n");
  }
  if (t == "/short") return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly part";
  if (t == "/closed") return "";
  if (t == "/hold") return "HOLD";
  if (t == "/echo") return LoopbackHttpServer::answer(201, "Created", r.body);
  if (t == "/see-other") return LoopbackHttpServer::answer(303, "See Other", "", "Location: /echo\r\n");
  if (t == "/temporary") return LoopbackHttpServer::answer(307, "Temporary Redirect", "", "Location: /echo\r\n");
  return LoopbackHttpServer::answer(500, "Internal Server Error", "");
}

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

class HttpClient : public ::testing::Test {
 protected:
  LoopbackHttpServer server{routes};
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
  EXPECT_EQ(r.error(), "error sending request for url (http://127.0.0.1:1/)");
}

TEST_F(HttpClient, BodyCutShortIsABodyError) {
  auto r = http_send(get("/short"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body_error, "request or response body error for url (" + server.url("/short") + ")");
}

TEST_F(HttpClient, TimeLimitEndsASilentExchange) {
  HttpRequest req = get("/hold");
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
    ASSERT_GE(seen.size(), 2u);
    const HttpTestRequest& second = seen.back();
    EXPECT_EQ(second.target, "/echo");
    EXPECT_EQ(second.method, c.method_after);
    EXPECT_EQ(second.body, c.body_after ? *req.json_body : "");
    EXPECT_EQ(second.head.find("Content-Type") != std::string::npos, c.body_after) << second.head;
  }
}

TEST(HttpStatusText, ReasonPhrases) {
  struct Case {
    long code;
    const char* want;
  };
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

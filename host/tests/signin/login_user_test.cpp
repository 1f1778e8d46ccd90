// login_user against a local HTTPS sign-in service whose certificate the test makes and trusts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "env_guard.hpp"
#include "lib/login.hpp"
#include "lib/sso_listener.hpp"
#include "platform/hex.hpp"
#include "signin_service.hpp"
#include "eventually.hpp"
#include "loopback_client.hpp"
#include "loopback_port.hpp"
#include "loopback_proxy.hpp"

namespace orvanel::lib {
namespace {

using nlohmann::json;

// The one route every test answers on and expects login_user to call; url() and every expected
// transport error text are built from it.
constexpr const char* kRoute = "/wp-json/tessaly-auth/v1/me";
// The username holds a quote, a backslash and a non-ASCII letter, so the body check below shows
// which characters the client escapes; the password is distinctive so failure() can search error
// texts for it.
const LoginPayload kOperator{"shop \"op\"\\\u00e9", "Pa55-w0rd-never-shown"};
// A complete success answer with all five fields, 119 bytes long; tests append or prepend bytes to
// it to break the parse.
const std::string kAnswer =
    R"({"success":true,"client_id":"cid-9","socket_token":"tok-9","user_display_name":"Shop Op",)"
    R"("user_email":"op@example.com"})";

// Each test gets a fresh local service, and the guards below point login_user at it through the
// environment for as long as the fixture lives.
class LoginUser : public ::testing::Test {
 protected:
  SigninService service;
  // Declared after service, so service.origin() and ca_file() are ready when these guards are
  // built.
  EnvGuard origin{"ORVANEL_SERVICE_ORIGIN", service.origin().c_str()};
  // Both CA variables name the service's own certificate; UntrustedCertificateIsRefused clears
  // them to show the call succeeds only because of them.
  EnvGuard curl_ca{"CURL_CA_BUNDLE", service.ca_file().c_str()};
  EnvGuard ssl_ca{"SSL_CERT_FILE", service.ca_file().c_str()};
  // Keeps a proxy set in the surrounding environment from catching requests to the loopback
  // service.
  EnvGuard no_proxy{"NO_PROXY", "127.0.0.1"};

  std::string url() const { return service.origin() + kRoute; }

  // Sets kRoute's reply. A later call replaces the earlier reply, which the case loops rely on to
  // give each case its own answer.
  void answer(int status, const std::string& body, json headers = json::array()) {
    service.answer(kRoute, {{"status", status}, {"body", body}, {"headers", std::move(headers)}});
  }

  // The call's error text, which must never carry the password.
  std::string failure(const LoginPayload& payload = kOperator, const LoginLimits& limits = {}) {
    // Tests that expect success call login_user directly; this helper serves only tests where the
    // call must fail.
    auto r = login_user(payload, limits);
    EXPECT_FALSE(r.ok());
    // Returning empty on an unexpected success keeps r.error() from being read on a success
    // result.
    if (r.ok()) return {};
    EXPECT_EQ(r.error().find(payload.password), std::string::npos);
    return r.error();
  }
};

TEST_F(LoginUser, PostsCompactPayloadWithOnlyTheClientsHeaders) {
  // A text/plain Content-Type with a Latin-1 charset still parses, so the body is read as JSON
  // whatever type is declared.
  answer(200, kAnswer, json::array({{"Content-Type", "text/plain; charset=ISO-8859-1"}}));
  auto r = login_user(kOperator);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (LoginResponse{true, "cid-9", "tok-9", "Shop Op", "op@example.com"}));

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& sent = requests[0];
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["target"], kRoute);
  // Compact JSON with username before password. The quote and backslash are escaped, and the
  // accented letter goes through unescaped.
  EXPECT_EQ(SigninService::body_bytes(sent),
            "{\"username\":\"shop \\\"op\\\"\\\\\u00e9\",\"password\":\"Pa55-w0rd-never-shown\"}");
  std::vector<std::string> names;
  // Names are lower-cased because HTTP header names are case-insensitive. The sorted list at the
  // end proves the client sends these four headers and no others.
  for (const auto& h : sent["headers"]) {
    std::string name = h[0];
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    names.push_back(name);
    if (name == "accept") {
      EXPECT_EQ(h[1], "*/*");
    } else if (name == "content-type") {
      EXPECT_EQ(h[1], "application/json");
    } else if (name == "host") {
      EXPECT_EQ(h[1], "127.0.0.1:" + std::to_string(service.port()));
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
}

TEST_F(LoginUser, SuccessfulAnswers) {
  struct Case {
    int status;
    std::string body;
    LoginResponse response;
  };
  // A five-element array in field order is accepted like an object. success false still counts as
  // a successful call. A 201 status, surrounding whitespace and unknown nested fields are all
  // accepted.
  const Case cases[] = {
      {200, R"([true,"c","t","Name","e@x"])", {true, "c", "t", "Name", "e@x"}},
      {200, R"({"success":false,"client_id":"c","socket_token":"t","user_display_name":"","user_email":""})",
       {false, "c", "t", "", ""}},
      {201, "\n " + kAnswer + "\r\n", {true, "cid-9", "tok-9", "Shop Op", "op@example.com"}},
      {200, R"({"data":{"roles":[["a"],{"b":null}]},"success":true,"client_id":"c","socket_token":"t",)"
            R"("user_display_name":"d","user_email":"e","expires":3600})",
       {true, "c", "t", "d", "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer(c.status, c.body);
    auto r = login_user(kOperator);
    // SCOPED_TRACE names the failing body; ASSERT stops at the first failing case.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.response);
  }
  // Only the five fields reach the console, in field order.
  EXPECT_EQ(login_response_to_json(login_user(kOperator).value()),
            R"({"success":true,"client_id":"c","socket_token":"t","user_display_name":"d","user_email":"e"})");
}

TEST_F(LoginUser, InvalidUtf8InAnswerBecomesReplacementCharacter) {
  const std::string body = R"({"success":true,"client_id":"a)" "\xff" R"(b","socket_token":"t",)"
                           R"("user_display_name":"d","user_email":"e"})";
  // body_hex hands the service the exact bytes, including 0xFF, which is not valid UTF-8.
  service.answer(kRoute, {{"status", 200}, {"body_hex", orvanel::platform::hex_text(body)}});
  auto r = login_user(kOperator);
  ASSERT_TRUE(r.ok()) << r.error();
  // The stray byte becomes U+FFFD instead of failing the parse.
  EXPECT_EQ(r->client_id, "a\uFFFDb");
}

TEST_F(LoginUser, AnswersThatFail) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A 2xx body must parse completely. For example, kAnswer plus "x" fails at column 120, just past
  // kAnswer's 119 bytes, and the four-element array fails at column 18, its closing bracket. Other
  // statuses take the message when the body is an object with a string message, with the last
  // duplicate key winning. A null message gives "Authentication failed". Anything else gives the
  // status and its standard phrase, and a leading BOM fails on both paths.
  const Case cases[] = {
      {200, "{}", "Failed to parse response: missing field `success` at line 1 column 2"},
      {200, "", "Failed to parse response: EOF while parsing a value at line 1 column 0"},
      {200, "<!DOCTYPE html><html></html>", "Failed to parse response: expected value at line 1 column 1"},
      {200, "\xEF\xBB\xBF" + kAnswer, "Failed to parse response: expected value at line 1 column 1"},
      {200, R"([true,"c","t","d"])",
       "Failed to parse response: invalid length 4, expected struct LoginResponse with 5 elements at line 1 column 18"},
      {200, kAnswer + "x", "Failed to parse response: trailing characters at line 1 column 120"},
      {401, R"({"code":"bad","message":"Wrong password for \"op\"."})", "Wrong password for \"op\"."},
      {401, R"({"message":null})", "Authentication failed"},
      {401, "", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, "<html>no</html>", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, R"(["message"])", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, R"({"code":"bad"})", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, "\xEF\xBB\xBF{\"message\":\"x\"}", "Authentication failed with HTTP code 401 Unauthorized"},
      {403, R"({"message":"a","message":"b"})", "b"},
      {500, "Fatal error", "Authentication failed with HTTP code 500 Internal Server Error"},
      {499, R"({"code":"x"})", "Authentication failed with HTTP code 499 <unknown status code>"},
      {302, "", "Authentication failed with HTTP code 302 Found"},  // no Location: not followed
      {304, "", "Authentication failed with HTTP code 304 Not Modified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer(c.status, c.body);
    EXPECT_EQ(failure(), c.error);
  }
  // The phrase is the client's, not the one the service sent.
  service.answer(kRoute, {{"status", 401}, {"reason", "Go Away"}, {"body", ""}});
  // The service's own reason phrase is ignored; the text comes from the status number alone.
  EXPECT_EQ(failure(), "Authentication failed with HTTP code 401 Unauthorized");
}

TEST_F(LoginUser, FollowsRedirects) {
  // 302: followed with GET and without the body.
  service.answer(kRoute, {{"status", 302}, {"headers", json::array({{"Location", "/moved"}})}});
  service.answer("/moved", {{"status", 200}, {"body", kAnswer}});
  // The 302 with a Location is followed, unlike the bare 302 case above.
  ASSERT_TRUE(login_user(kOperator).ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["target"], "/moved");
  // An empty body_hex means the redirected GET carried no body.
  EXPECT_EQ(requests[1]["body_hex"], "");

  // 307: the POST is repeated with its body.
  service.answer(kRoute, {{"status", 307}, {"headers", json::array({{"Location", "/again"}})}});
  service.answer("/again", {{"status", 401}, {"body", R"({"message":"Denied after redirect"})"}});
  EXPECT_EQ(failure(), "Denied after redirect");
  requests = service.requests();
  // Recorded requests accumulate across answer() calls: two from the 302 part plus two here.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3]["method"], "POST");
  // The repeated POST carries exactly the bytes of the serialized payload.
  EXPECT_EQ(SigninService::body_bytes(requests[3]), login_payload_to_json(kOperator));

  // A loop passes the limit of 10.
  service.answer(kRoute, {{"status", 302}, {"headers", json::array({{"Location", kRoute}})}});
  // Location points back at kRoute, so the client keeps redirecting until it gives up with its own
  // text, not the service's.
  EXPECT_EQ(failure(), "error following redirect for url (" + url() + ")");
}

TEST_F(LoginUser, NoAnswerGivesTheClientsText) {
  service.answer(kRoute, {{"mode", "close"}});
  // The service closes the connection without a reply, so the client reports a send error.
  EXPECT_EQ(failure(), "error sending request for url (" + url() + ")");

  // The body breaks off: the client's text whatever the status.
  for (int status : {200, 401}) {
    service.answer(kRoute, {{"status", status}, {"mode", "short"}, {"body", R"({"message":"x"})"}});
    EXPECT_EQ(failure(), "request or response body error for url (" + url() + ")");
  }
}

TEST_F(LoginUser, ServiceThatNeverAnswersIsCutOff) {
  service.answer(kRoute, {{"mode", "hang"}});
  // With these limits, a service that never replies ends in the send error instead of leaving the
  // test waiting.
  EXPECT_EQ(failure(kOperator, LoginLimits{15'000, 1'500}), "error sending request for url (" + url() + ")");
}

TEST_F(LoginUser, UntrustedCertificateIsRefused) {
  // With both variables unset, the service's certificate is not trusted, so the call fails during
  // the handshake.
  EnvGuard curl_ca_off("CURL_CA_BUNDLE", nullptr);
  EnvGuard ssl_ca_off("SSL_CERT_FILE", nullptr);
  answer(200, kAnswer);
  EXPECT_EQ(failure(), "error sending request for url (" + url() + ")");
  // No request was recorded, so nothing was sent before trust was refused.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(LoginUser, ThroughAProxyTunnel) {
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(service.port()) + " HTTP/1.1";
  LoopbackProxy forward(LoopbackProxy::Mode::Forward);
  ProxyEnvironment env({{"HTTPS_PROXY", forward.url()}});
  answer(200, kAnswer);
  auto r = login_user(kOperator);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->client_id, "cid-9");
  // The proxy sees only the CONNECT line; the POST travels encrypted inside the tunnel.
  EXPECT_EQ(forward.requests(), std::vector<std::string>{connect});
  ASSERT_EQ(service.requests().size(), 1u);

  // The proxy's "200 Connection established" is not the service's answer: a service that hangs up at
  // once behind an open tunnel has sent none.
  service.answer(kRoute, {{"mode", "close"}});
  EXPECT_EQ(failure(), "error sending request for url (" + url() + ")");
}

TEST_F(LoginUser, ProxyThatRefusesTheTunnel) {
  answer(200, kAnswer);
  // Both a 407 and a 403 reply to CONNECT end in the send error. The lower-case https_proxy
  // variable is honoured too, since the proxy records one request.
  for (auto mode : {LoopbackProxy::Mode::Refuse407, LoopbackProxy::Mode::Refuse403}) {
    LoopbackProxy refusing(mode);
    ProxyEnvironment env({{"https_proxy", refusing.url()}});
    EXPECT_EQ(failure(), "error sending request for url (" + url() + ")");
    EXPECT_EQ(refusing.requests().size(), 1u);
  }
  // The service was never reached through either refusing proxy.
  EXPECT_TRUE(service.requests().empty());
}

TEST(LoginUserPlainHttp, UpperCaseHttpProxy) {
  // This test has no fixture, so NO_PROXY is not set until the second block below.
  SigninService plain(true);
  EnvGuard origin("ORVANEL_SERVICE_ORIGIN", plain.origin().c_str());
  plain.answer(kRoute, {{"status", 200}, {"body", kAnswer}});
  LoopbackProxy forward(LoopbackProxy::Mode::Forward);
  {
    ProxyEnvironment env({{"HTTP_PROXY", forward.url()}});
    auto r = login_user(kOperator);
    ASSERT_TRUE(r.ok()) << r.error();
    // The full URL in the request line shows the plain request is forwarded by the proxy, not
    // tunnelled.
    EXPECT_EQ(forward.requests(), std::vector<std::string>{"POST " + plain.origin() + kRoute + " HTTP/1.1"});
    auto requests = plain.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(SigninService::body_bytes(requests[0]), login_payload_to_json(kOperator));
  }
  // NO_PROXY exempts the service from the upper-case proxy too.
  ProxyEnvironment env({{"HTTP_PROXY", forward.url()}, {"NO_PROXY", "127.0.0.1"}});
  ASSERT_TRUE(login_user(kOperator).ok());
  // The proxy count stays at 1, so the second call went straight to the service.
  EXPECT_EQ(forward.requests().size(), 1u);
  EXPECT_EQ(plain.requests().size(), 2u);
}

TEST_F(LoginUser, CallsAreIndependent) {
  service.accounts({{"ann", {{"password", "a-pw"}, {"client_id", "c-ann"}, {"socket_token", "t-ann"}}},
                    {"bob", {{"password", "b-pw"}, {"client_id", "c-bob"}, {"socket_token", "t-bob"}}}});
  // Slots start as failures, so an unassigned slot reads as failed. Each thread writes only its
  // own index, so no lock is needed.
  std::vector<Result<LoginResponse>> results(3, fail(""));
  std::thread a([&] { results[0] = login_user({"ann", "a-pw"}); });
  std::thread b([&] { results[1] = login_user({"bob", "b-pw"}); });
  std::thread c([&] { results[2] = login_user({"bob", "wrong"}); });
  a.join();
  b.join();
  c.join();
  ASSERT_TRUE(results[0].ok()) << results[0].error();
  ASSERT_TRUE(results[1].ok()) << results[1].error();
  EXPECT_EQ(results[0]->client_id, "c-ann");
  EXPECT_EQ(results[1]->socket_token, "t-bob");
  ASSERT_FALSE(results[2].ok());
  // The service's account table rejects bob's wrong password while the other two calls succeed at
  // the same time.
  EXPECT_EQ(results[2].error(), "Invalid username or password.");
}

// A password sign-in that succeeds closes the program's browser sign-in listeners still waiting, so that
// none of them can replace its credentials later; one that fails leaves them waiting.
TEST_F(LoginUser, SuccessClosesWaitingBrowserSignIns) {
  // The program-wide registry, which login_user itself closes on success.
  auto& listeners = sso_listeners();
  auto good = [](std::uint16_t port) {
    // True only when a listener on that port is still open and accepts a valid callback.
    return loopback_exchange(port, "GET /?token=t&client_id=c HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK");
  };
  auto kept = start_sso_server({}).value();
  answer(401, R"({"message":"Wrong password"})");
  EXPECT_EQ(failure(), "Wrong password");
  // After the failed password sign-in, the earlier listener still answers.
  EXPECT_TRUE(good(kept));

  auto closed = start_sso_server({}).value();
  answer(200, kAnswer);
  ASSERT_TRUE(login_user(kOperator).ok());
  // Listeners close on their own threads, so the count is polled until it reaches zero.
  EXPECT_TRUE(eventually([&] { return listeners.running() == 0; }));
  EXPECT_FALSE(good(closed));
}

TEST(LoginUserOffline, NothingListening) {
  // A port with nothing listening, so the connection is refused before any TLS or HTTP exchange.
  const std::string origin = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
  EnvGuard env("ORVANEL_SERVICE_ORIGIN", origin.c_str());
  auto r = login_user(kOperator);
  ASSERT_FALSE(r.ok());
  // The error text carries the full URL, origin plus route.
  EXPECT_EQ(r.error(), "error sending request for url (" + origin + kRoute + ")");
}

}  // namespace
}  // namespace orvanel::lib

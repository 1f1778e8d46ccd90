// The one-shot forwarding page on real loopback sockets, read by this user and by another one.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "eventually.hpp"
#include "loopback_client.hpp"
#include "other_user_client.hpp"
#include "platform/forward_page.hpp"

namespace orvanel::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kTarget = "https://shop.example/?tq_sso_user=c%201&tq_sso_token=s3cr3t%2Bt";

struct Address {
  std::uint16_t port;
  std::string path;
};

Address split(const std::string& address) {
  const std::string head = "http://127.0.0.1:";
  EXPECT_THAT(address, StartsWith(head));
  auto slash = address.find('/', head.size());
  return {static_cast<std::uint16_t>(std::stoi(address.substr(head.size(), slash - head.size()))),
          address.substr(slash)};
}

std::string get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(ForwardPage, ServesItsPathOnceThenCloses) {
  auto page = ForwardPage::serve(kTarget);
  ASSERT_TRUE(page.ok()) << page.error();
  auto [port, path] = split(page->address());
  EXPECT_EQ(page->address().find("s3cr3t"), std::string::npos);
  EXPECT_GE(path.size(), 33u);  // 24 random bytes in hexadecimal

  // Other paths and methods get nothing but a 404, and the page goes on waiting.
  EXPECT_THAT(loopback_exchange(port, get("/")), StartsWith("HTTP/1.1 404 "));
  EXPECT_THAT(loopback_exchange(port, "POST " + path + " HTTP/1.1\r\n\r\n"), StartsWith("HTTP/1.1 404 "));
  // A spare connection that never sends holds up nobody; it is closed with the page.
  int spare = connect_loopback(port);
  ASSERT_GE(spare, 0);
  EXPECT_EQ(loopback_exchange(port, get(path)), forward_reply(kTarget));
  EXPECT_EQ(read_to_end(spare), "");
  ::close(spare);
  EXPECT_TRUE(eventually([&] { return loopback_refused(port); }));
}

TEST(ForwardPage, AnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto page = ForwardPage::serve(kTarget);
  ASSERT_TRUE(page.ok()) << page.error();
  auto [port, path] = split(page->address());
  // What another local user gets who read the address off the browser's command line.
  EXPECT_EQ(exchange_as_other_user("127.0.0.1", port, get(path)), "answer:");
  EXPECT_EQ(loopback_exchange(port, get(path)), forward_reply(kTarget));
}

TEST(ForwardPage, UnreadOrCancelledItCloses) {
  auto unread = ForwardPage::serve(kTarget, 200ms);
  auto cancelled = ForwardPage::serve(kTarget);
  ASSERT_TRUE(unread.ok() && cancelled.ok());
  cancelled->cancel();
  for (const auto* page : {&*unread, &*cancelled}) {
    auto port = split(page->address()).port;
    EXPECT_TRUE(eventually([&] { return loopback_refused(port); })) << page->address();
  }
}

TEST(ForwardReply, RedirectsWithHeaderSafeBytesAndNoCaching) {
  std::string reply = forward_reply("https://s.example/?a=1&b='x\"<y>\r\nSet-Cookie: z é");
  std::string location = "https://s.example/?a=1&b='x\"<y>%0D%0ASet-Cookie:%20z%20%C3%A9";
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 303 See Other\r\nLocation: " + location + "\r\n"));
  EXPECT_THAT(reply, HasSubstr("\r\nCache-Control: no-store\r\n"));
  EXPECT_THAT(reply, HasSubstr("\r\nReferrer-Policy: no-referrer\r\n"));
  EXPECT_EQ(reply.find("\r\nSet-Cookie"), std::string::npos);
  std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
  EXPECT_THAT(reply, HasSubstr("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
  EXPECT_THAT(
      body,
      HasSubstr("href=\"https://s.example/?a=1&amp;b=&#39;x&quot;&lt;y&gt;%0D%0ASet-Cookie:%20z%20%C3%A9\""));
}

}  // namespace
}  // namespace orvanel::platform

// Tests of the service addresses and the loopback-only override.
#include "platform/service_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "env_guard.hpp"

namespace orvanel::platform {
namespace {

// One row of the override table: the value put in ORVANEL_SERVICE_ORIGIN and the addresses
// service_addresses must answer for it. A null site means the value is refused, so the built-in
// addresses come back and a warning goes to stderr.
struct OriginCase {
  const char* origin;
  const char* site;    // expected site origin; nullptr: the override is refused
  const char* broker;  // expected broker address when accepted
};

// EnvGuard with nullptr unsets the variable, so only the built-in site and the wss broker path
// under it can be answered.
TEST(ServiceAddresses, BuiltInWithoutOverride) {
  EnvGuard env("ORVANEL_SERVICE_ORIGIN", nullptr);
  auto a = service_addresses();
  EXPECT_EQ(a.site_origin, "https://orvanel.example");
  EXPECT_EQ(a.broker_url, "wss://orvanel.example/tq-broker/");
}

TEST(ServiceAddresses, LoopbackOverrideOnly) {
  const OriginCase cases[] = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123", "ws://127.0.0.1:8123/tq-broker/"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123", "ws://127.0.0.1:8123/tq-broker/"},
      {"https://localhost:9443", "https://localhost:9443", "wss://localhost:9443/tq-broker/"},
      {"http://127.5.6.7", "http://127.5.6.7", "ws://127.5.6.7/tq-broker/"},
      {"http://[::1]:81", "http://[::1]:81", "ws://[::1]:81/tq-broker/"},
      {"http://10.0.0.1:8123", nullptr, nullptr},
      {"http://orvanel.example", nullptr, nullptr},
      {"http://127.0.0.1.evil.example", nullptr, nullptr},
      {"http://user@127.0.0.1:80", nullptr, nullptr},
      {"http://127.0.0.1:80/path", nullptr, nullptr},
      {"http://127.0.0.1:", nullptr, nullptr},
      {"http://127.0.0.1:8x", nullptr, nullptr},
      {"ftp://127.0.0.1", nullptr, nullptr},
      {"127.0.0.1:8123", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EnvGuard env("ORVANEL_SERVICE_ORIGIN", c.origin);
    // Stderr is captured for each case, so a refusal's warning can be required and an accepted
    // value shown to print nothing.
    testing::internal::CaptureStderr();
    auto a = service_addresses();
    std::string err = testing::internal::GetCapturedStderr();
    if (c.site == nullptr) {
      EXPECT_EQ(a.site_origin, "https://orvanel.example");
      EXPECT_EQ(a.broker_url, "wss://orvanel.example/tq-broker/");
      EXPECT_NE(err.find("ORVANEL_SERVICE_ORIGIN ignored"), std::string::npos);
    } else {
      EXPECT_EQ(a.site_origin, c.site);
      EXPECT_EQ(a.broker_url, c.broker);
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace
}  // namespace orvanel::platform

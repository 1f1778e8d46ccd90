// The service's site and broker addresses, with the loopback override for tests.
#include "platform/service_config.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#ifndef ORVANEL_SERVICE_HOST
// The fixed host behind both addresses when no override is in force; a build may define its own
// before this point.
#define ORVANEL_SERVICE_HOST "orvanel.example"
#endif

namespace orvanel::platform {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2) == "::1";
  }
  in_addr a{};
  std::string h(host);
  if (::inet_pton(AF_INET, h.c_str(), &a) == 1) {
    return (ntohl(a.s_addr) >> 24) == 127;
  }
  return false;
}

// Accepts "http://HOST[:PORT]" or "https://HOST[:PORT]" with a loopback HOST and nothing after the port.
bool parse_origin(std::string_view origin, std::string& scheme, std::string& authority) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  scheme = std::string(origin.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = origin.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) return false;
  std::string_view host = rest;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    // After the closing bracket only nothing, or a colon with more after it, may follow.
    if (!after.empty() && (after.front() != ':' || after.size() == 1)) return false;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    // An empty port, as in "localhost:", is refused.
    if (colon + 1 == host.size()) return false;
    for (char c : host.substr(colon + 1)) {
      if (c < '0' || c > '9') return false;
    }
    host = host.substr(0, colon);
  }
  if (!is_loopback_host(host)) return false;
  authority = std::string(rest);
  return true;
}

}  // namespace

ServiceAddresses service_addresses() {
  const std::string host = ORVANEL_SERVICE_HOST;
  // The defaults are built first, so a missing or refused override still answers the fixed
  // addresses.
  ServiceAddresses out{"https://" + host, "wss://" + host + "/tq-broker/"};
  const char* env = std::getenv("ORVANEL_SERVICE_ORIGIN");
  if (env == nullptr || *env == '\0') return out;
  std::string scheme, authority;
  if (!parse_origin(env, scheme, authority)) {
    std::cerr << "ORVANEL_SERVICE_ORIGIN ignored: " << env
              << " is not an http(s) origin on a loopback address\n";
    return out;
  }
  out.site_origin = scheme + "://" + authority;
  out.broker_url = (scheme == "https" ? "wss://" : "ws://") + authority + "/tq-broker/";
  return out;
}

}  // namespace orvanel::platform

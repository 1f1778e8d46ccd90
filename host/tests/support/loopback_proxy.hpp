// An HTTP proxy on 127.0.0.1 for tests. Forwarding, it opens CONNECT tunnels (https) and passes on
// absolute-form requests (http); refusing, it answers every request with 407 or 403. It reaches loopback
// servers only: any other target is answered 502, so no test traffic leaves the machine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "loopback_listener.hpp"

class LoopbackProxy {
 public:
  enum class Mode { Forward, Refuse407, Refuse403 };

  explicit LoopbackProxy(Mode mode) : mode_(mode) {}

  std::uint16_t port() const { return listener_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // The request line of every request the proxy received, oldest first ("CONNECT 127.0.0.1:8443 HTTP/1.1").
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

 private:
  static std::string status(int code, const std::string& reason, const std::string& headers = "") {
    const std::string body = reason + "\n";
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  // The port of a loopback authority ("127.0.0.1:8080"), or 0 for any other host.
  static std::uint16_t loopback_port(const std::string& authority) {
    const std::string prefix = "127.0.0.1:";
    if (authority.rfind(prefix, 0) != 0) return 0;
    try {
      unsigned long port = std::stoul(authority.substr(prefix.size()));
      return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }

  void handle(int c) {
    HttpTestRequest r = listener_.read_request(c);
    if (r.method.empty()) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back(r.head.substr(0, r.head.find("\r\n")));
    }
    if (mode_ == Mode::Refuse407) {
      LoopbackListener::send_all(c, status(407, "Proxy Authentication Required",
                                           "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"));
      return;
    }
    if (mode_ == Mode::Refuse403) {
      LoopbackListener::send_all(c, status(403, "Forbidden"));
      return;
    }
    if (r.method == "CONNECT") {
      tunnel(c, r.target);
    } else {
      forward(c, r);
    }
  }

  void tunnel(int c, const std::string& authority) {
    std::uint16_t port = loopback_port(authority);
    int target = port != 0 ? LoopbackListener::connect_loopback(port) : -1;
    if (target < 0) {
      LoopbackListener::send_all(c, status(502, "Bad Gateway"));
      return;
    }
    if (LoopbackListener::send_all(c, "HTTP/1.1 200 Connection established\r\n\r\n"))
      listener_.splice(c, target);
    ::close(target);
  }

  // "GET http://127.0.0.1:8080/path HTTP/1.1" goes on as "GET /path HTTP/1.1" with the other headers.
  void forward(int c, const HttpTestRequest& r) {
    const std::string scheme = "http://";
    std::uint16_t port = 0;
    std::string path = "/";
    if (r.target.rfind(scheme, 0) == 0) {
      auto slash = r.target.find('/', scheme.size());
      port = loopback_port(r.target.substr(scheme.size(), slash - scheme.size()));
      if (slash != std::string::npos) path = r.target.substr(slash);
    }
    int target = port != 0 ? LoopbackListener::connect_loopback(port) : -1;
    if (target < 0) {
      LoopbackListener::send_all(c, status(502, "Bad Gateway"));
      return;
    }
    std::string head = r.method + " " + path + r.head.substr(r.head.find(" HTTP/"));
    if (LoopbackListener::send_all(target, head + "\r\n\r\n" + r.body)) listener_.splice(c, target);
    ::close(target);
  }

  Mode mode_;
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  // Last: its threads end before the record goes.
  LoopbackListener listener_{[this](int c) { handle(c); }};
};

// Every standard proxy variable cleared for a scope, then the given ones set.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& set = {}) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      auto it = set.find(name);
      guards_.push_back(std::make_unique<EnvGuard>(name, it == set.end() ? nullptr : it->second.c_str()));
    }
  }

 private:
  std::vector<std::unique_ptr<EnvGuard>> guards_;
};

// HTTP with TLS (libcurl): one fresh client per request, redirects followed up to 10, the system's
// certificate store, proxies from the standard environment variables: http_proxy, else HTTP_PROXY, for
// http:// addresses; https_proxy or HTTPS_PROXY for https:// ones; all_proxy or ALL_PROXY for either;
// no_proxy or NO_PROXY exempts hosts from all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::platform {

// How long a connection (TCP, TLS and any proxy tunnel) may take before the request counts as unanswered;
// shared by the sign-in and the downloads.
inline constexpr long kConnectTimeoutMs = 15'000;

// Takes a 2xx answer's body piece by piece as it arrives, in place of HttpResponse::body, so that a body of
// any size costs no more memory than one piece.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // Before any of the body, once the answer's headers are in: its declared length (Content-Length), if it
  // gave one. False ends the exchange unread.
  virtual bool start(std::optional<std::uint64_t> declared_length) = 0;
  // The next piece, in order. False ends the exchange.
  virtual bool write(std::span<const std::uint8_t> piece) = 0;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::optional<std::string> json_body;  // POST body, sent with "Content-Type: application/json"
  long connect_timeout_ms = 0;           // 0: none of our own
  long total_timeout_ms = 0;             // 0: none of our own
  // No byte received for this long ends the exchange; a slow transfer that keeps moving is never cut.
  long stall_timeout_ms = 0;  // 0: none of our own
  // When false, a status outside 200..299 ends the transfer without reading the body.
  bool read_body_on_error = true;
  // When set, a 2xx answer's body goes here and HttpResponse::body stays empty. A sink that ends the
  // exchange leaves a body_error; the sink knows its own reason.
  HttpBodySink* body_sink = nullptr;
};

struct HttpResponse {
  long status = 0;                        // final status, after the redirects the client followed
  std::vector<std::uint8_t> body;         // the whole body, when it was read
  std::optional<std::string> body_error;  // the client's text when reading the body failed
};

// Fails, with the client's text ("error sending request for url (...)", "error following redirect for
// url (...)", ...), only when no response status arrived: a time limit passed before it, or a proxy refused
// the tunnel. A limit passed while the body arrives is a body_error.
Result<HttpResponse> http_send(const HttpRequest& request);

// "404 Not Found"; a code without a standard phrase: "499 <unknown status code>".
std::string http_status_text(long status);

}  // namespace orvanel::platform

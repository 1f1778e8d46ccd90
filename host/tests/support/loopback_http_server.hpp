// A small HTTP/1.1 server on 127.0.0.1 for tests: each connection reads one request and hands it to a
// handler, which writes the raw answer (status line, headers, body) or holds the connection open.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_listener.hpp"

class LoopbackHttpServer {
 public:
  // The handler answers with the raw bytes to send; an empty answer closes without a byte, and "HOLD"
  // never answers: the connection stays open until the client gives up or the server stops.
  using Handler = std::function<std::string(const HttpTestRequest&)>;

  // What a streaming handler writes to: the bytes go out at once, so the handler sets the pace.
  class Peer {
   public:
    Peer(const LoopbackListener& listener, int fd) : listener_(listener), fd_(fd) {}
    // False once the client has gone.
    bool send(std::string_view bytes) { return LoopbackListener::send_all(fd_, bytes); }
    void hold() { listener_.hold(fd_); }
    bool stopping() const { return listener_.stopping(); }

   private:
    const LoopbackListener& listener_;
    int fd_;
  };
  using StreamHandler = std::function<void(const HttpTestRequest&, Peer&)>;

  explicit LoopbackHttpServer(Handler handler)
      : LoopbackHttpServer(
            StreamHandler([handler = std::move(handler)](const HttpTestRequest& r, Peer& peer) {
              std::string out = handler(r);
              if (out == "HOLD") {
                peer.hold();
              } else if (!out.empty()) {
                peer.send(out);
              }
            })) {}

  explicit LoopbackHttpServer(StreamHandler handler) : handler_(std::move(handler)) {}

  std::uint16_t port() const { return listener_.port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  std::vector<HttpTestRequest> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

  static std::string answer(int status, const std::string& reason, const std::string& body,
                            const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra_headers + "\r\n" + body;
  }

 private:
  void handle(int c) {
    HttpTestRequest r = listener_.read_request(c);
    {
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back(r);
    }
    Peer peer(listener_, c);
    handler_(r, peer);
  }

  StreamHandler handler_;
  std::mutex mu_;
  std::vector<HttpTestRequest> seen_;
  // Last: its threads end before the handler and the record go.
  LoopbackListener listener_{[this](int c) { handle(c); }};
};

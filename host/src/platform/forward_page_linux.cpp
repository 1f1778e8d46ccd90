// The forwarding page on Linux: its random path, its connections watched in one wait.
#include "platform/forward_page.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "platform/loopback.hpp"
#include "platform/random_text.hpp"

namespace orvanel::platform {
namespace {

constexpr std::size_t kMaxRequestBytes = 8192;
// Browsers open spare connections; a few idle ones must not hold up the one that asks.
constexpr std::size_t kMaxConnections = 16;

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

Result<std::string> random_path() {
  auto digits = random_hex(24);
  if (!digits) return digits.failure();
  return "/" + *digits;
}

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The target of a GET request line once the line is complete (empty for any other request); nothing
// while the line has not all arrived.
std::optional<std::string_view> get_target(std::string_view request) {
  auto end = request.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = request.substr(0, end);
  if (!line.starts_with("GET ")) return std::string_view();
  line.remove_prefix(4);
  return line.substr(0, line.find(' '));
}

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

struct Connection {
  LoopbackConnection socket;
  std::string request;
};

}  // namespace

std::string forward_reply(const std::string& target) {
  std::string location;
  for (char ch : target) {
    auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7F) {
      location += static_cast<char>(c);
    } else {
      location += '%';
      location += hex(&c, 1);
    }
  }
  std::string body = "<!DOCTYPE html><meta charset=\"utf-8\"><title>Opening</title><a href=\"" +
                     html_escaped(location) + "\">Continue</a>";
  return "HTTP/1.1 303 See Other\r\nLocation: " + location +
         "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Type: text/html; "
         "charset=UTF-8"
         "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

struct ForwardPage::State {
  WakeSignal wake;
};

namespace {

// Serves until the page has been read, it is cancelled, or its deadline passes; closes every socket.
void serve_page(LoopbackSocket listener, const WakeSignal& wake, const std::string& path,
                const std::string& reply, std::chrono::steady_clock::time_point deadline) {
  std::vector<Connection> connections;
  auto drop = [&](std::size_t i) { connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i)); };
  bool served = false;
  while (!served) {
    std::vector<int> fds;
    for (auto& c : connections) fds.push_back(c.socket.fd());
    auto activity = wait_for_activity(listener, fds, {deadline, &wake});
    if (activity.stop || (!activity.incoming && activity.readable.empty())) break;
    // Connections first, from the last, so that the indices of those before stay valid.
    for (auto at = activity.readable.rbegin(); at != activity.readable.rend(); ++at) {
      const std::size_t i = *at;
      char buffer[2048];
      auto got = connections[i].socket.receive_now(buffer);
      if (!got) continue;
      if (*got == 0) {
        drop(i);
        continue;
      }
      auto& request = connections[i].request;
      request.append(buffer, *got);
      auto target = get_target(request);
      if (!target && request.size() < kMaxRequestBytes) continue;
      if (target && *target == path) {
        connections[i].socket.send_all(reply);
        served = true;
        break;
      }
      connections[i].socket.send_all(kNotFound);
      drop(i);
    }
    if (served || !activity.incoming) continue;
    // As many as one look found waiting, so that a stream of new ones cannot keep the page from its end.
    for (std::size_t taken = 0; taken < kMaxConnections; ++taken) {
      auto connection = listener.accept_waiting();
      if (!connection) break;
      // Another user who read the browser's command line gets nothing.
      if (!connection->from_this_user()) continue;
      if (connections.size() == kMaxConnections) drop(0);
      connections.push_back({std::move(*connection), {}});
    }
  }
}

}  // namespace

Result<ForwardPage> ForwardPage::serve(std::string target, std::chrono::milliseconds lifetime) {
  auto path = random_path();
  if (!path) return fail("cannot make the forwarding page's address: " + path.error());
  auto socket = LoopbackSocket::open();
  if (!socket) return fail("cannot start the forwarding page: " + socket.error());
  const std::uint16_t port = socket->port();
  auto state = std::make_shared<State>();
  if (!state->wake.ok()) return fail("cannot start the forwarding page: " + state->wake.failure());
  auto deadline = std::chrono::steady_clock::now() + lifetime;
  try {
    // The thread owns the socket; one that cannot start closes it.
    std::thread([state, listener = std::move(socket).value(), path = *path, reply = forward_reply(target),
                 deadline]() mutable {
      serve_page(std::move(listener), state->wake, path, reply, deadline);
    }).detach();
  } catch (const std::exception& e) {
    return fail(std::string("cannot start the forwarding page: ") + e.what());
  }
  return ForwardPage("http://127.0.0.1:" + std::to_string(port) + *path, std::move(state));
}

void ForwardPage::cancel() {
  state_->wake.raise();
}

}  // namespace orvanel::platform

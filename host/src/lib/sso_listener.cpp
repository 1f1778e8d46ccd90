// The browser sign-in's listeners: the decision on the callback's request line, the two replies, and the
// listeners' threads and lifetimes. The sockets are the platform's loopback face; the URL is read by
// callback_url.
#include "lib/sso_listener.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "json/record.hpp"
#include "lib/callback_url.hpp"
#include "lib/login.hpp"
#include "platform/loopback.hpp"
#include "platform/utf8.hpp"

namespace orvanel::lib {
namespace {

constexpr std::size_t kRequestBufferSize = 2048;
// Browsers open spare connections; a few idle ones must not push out the one that asks.
constexpr std::size_t kMaxPendingConnections = 16;

constexpr std::string_view kRejection =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\nConnection: close\r\n\r\nInvalid request";

constexpr std::string_view kSuccessPage = R"(
<!DOCTYPE html>
<html>
<head>
  <title>Orvanel Login Success</title>
  <style>
    body {
      font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
      display: flex;
      justify-content: center;
      align-items: center;
      height: 100vh;
      margin: 0;
      background-color: #f8fafc;
      color: #1e293b;
    }
    .card {
      background: white;
      padding: 40px;
      border-radius: 16px;
      box-shadow: 0 4px 6px -1px rgb(0 0 0 / 0.1), 0 2px 4px -2px rgb(0 0 0 / 0.1);
      text-align: center;
      max-width: 400px;
      width: 100%;
    }
    h1 { color: #10b981; font-size: 24px; margin-bottom: 16px; }
    p { color: #64748b; font-size: 14px; line-height: 1.6; }
  </style>
</head>
<body>
  <div class="card">
    <h1>✓ Authenticated Successfully</h1>
    <p>Your Orvanel Desktop App is now connected. You can close this browser tab and return to the application.</p>
  </div>
</body>
</html>
)";

// Decodes one code point of well-formed UTF-8 at s[i], advancing i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  std::size_t len = std::max<std::size_t>(1, platform::utf8_sequence(p, p + (s.size() - i)));
  i += len;
  return platform::utf8_decode(p, len);
}

// Unicode White_Space, as the request line is split.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t at = i;
    if (is_unicode_space(next_code_point(s, i))) {
      if (start != std::string_view::npos) parts.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

std::optional<SsoLoginPayload> parse_sso_callback_request(std::string_view request_bytes) {
  std::string text = platform::utf8_lossy(request_bytes);
  std::string_view line = text;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  auto parts = split_whitespace(line);
  if (parts.size() < 2) return std::nullopt;
  auto query = callback_url_query(parts[1]);
  if (!query.ok() || !query.value()) return std::nullopt;
  SsoLoginPayload payload;
  for (auto& [name, value] : parse_form_urlencoded(*query.value())) {
    if (name == "token") payload.socket_token = std::move(value);
    if (name == "client_id") payload.client_id = std::move(value);
  }
  if (payload.client_id.empty() || payload.socket_token.empty()) return std::nullopt;
  return payload;
}

std::string build_sso_success_response() {
  std::string_view page = kSuccessPage;
  page.remove_prefix(page.find_first_not_of(" \t\r\n"));
  page.remove_suffix(page.size() - 1 - page.find_last_not_of(" \t\r\n"));
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page);
}

std::string_view sso_rejection_response() {
  return kRejection;
}

std::string sso_login_payload_to_json(const SsoLoginPayload& payload) {
  static const auto record = json::Record<SsoLoginPayload>("SsoLoginPayload")
                                 .text("client_id", &SsoLoginPayload::client_id)
                                 .text("socket_token", &SsoLoginPayload::socket_token);
  return record.to_json(payload);
}

std::optional<SsoLoginPayload> serve_sso_callback(platform::LoopbackSocket& listener,
                                                  const platform::WaitBounds& bounds,
                                                  std::chrono::milliseconds request_limit) {
  // Connections of this user's that have not sent their request yet, each with the time it must arrive by.
  struct Pending {
    platform::LoopbackConnection socket;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Pending> pending;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // A peer that sends nothing in time is closed without an answer; the listener goes on.
    std::erase_if(pending, [&](const Pending& p) { return p.deadline <= now; });
    if (now >= bounds.deadline) return std::nullopt;
    auto until = bounds.deadline;
    std::vector<int> fds;
    for (const auto& p : pending) {
      until = std::min(until, p.deadline);
      fds.push_back(p.socket.fd());
    }
    auto activity = platform::wait_for_activity(listener, fds, {until, bounds.wake});
    if (activity.stop) return std::nullopt;
    std::vector<std::size_t> ended;
    for (std::size_t i : activity.readable) {
      // The one read: whatever arrives later is never read.
      std::array<char, kRequestBufferSize> buffer;
      auto got = pending[i].socket.receive_now(buffer);
      if (!got) continue;
      if (*got == 0) {  // gone without a request (a browser's spare connection): no answer, no end
        ended.push_back(i);
        continue;
      }
      auto payload = parse_sso_callback_request(std::string_view(buffer.data(), *got));
      pending[i].socket.send_all(payload ? build_sso_success_response() : std::string(kRejection));
      return payload;
    }
    for (auto at = ended.rbegin(); at != ended.rend(); ++at) {
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*at));
    }
    if (!activity.incoming) continue;
    // A bounded number at a time, so that a stream of new ones cannot keep the listener from its deadline.
    for (std::size_t taken = 0; taken < kMaxPendingConnections; ++taken) {
      auto connection = listener.accept_waiting();
      if (!connection) break;
      // Anyone on the machine can find the port: a callback from another user's process would hand the
      // program that user's token. It is closed unanswered.
      if (!connection->from_this_user()) continue;
      if (pending.size() == kMaxPendingConnections) pending.erase(pending.begin());
      pending.push_back({std::move(*connection), std::chrono::steady_clock::now() + request_limit});
    }
  }
}

struct SsoListeners::Core {
  Core(std::chrono::milliseconds l, std::chrono::milliseconds r) : lifetime(l), request_limit(r) {}

  void close_pending() {
    std::lock_guard lock(mutex);
    for (auto& wake : waiting) wake->raise();
  }

  void forget(const std::shared_ptr<platform::WakeSignal>& wake) {
    std::lock_guard lock(mutex);
    std::erase(waiting, wake);
  }

  void finished() {
    std::lock_guard lock(mutex);
    --running;
    ended.notify_all();
  }

  const std::chrono::milliseconds lifetime;
  const std::chrono::milliseconds request_limit;
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::shared_ptr<platform::WakeSignal>> waiting;
  std::size_t running = 0;
};

SsoListeners::SsoListeners(std::chrono::milliseconds lifetime, std::chrono::milliseconds request_limit)
    : core_(std::make_shared<Core>(lifetime, request_limit)) {}

SsoListeners::~SsoListeners() {
  core_->close_pending();
  std::unique_lock lock(core_->mutex);
  core_->ended.wait(lock, [&] { return core_->running == 0; });
}

void SsoListeners::close_pending() {
  core_->close_pending();
}

std::size_t SsoListeners::running() const {
  std::lock_guard lock(core_->mutex);
  return core_->running;
}

Result<std::uint16_t> SsoListeners::start(SsoEmitter emit) {
  auto socket = platform::LoopbackSocket::open();
  if (!socket) return fail("Failed to start local listener: " + socket.error());
  const std::uint16_t port = socket->port();
  auto wake = std::make_shared<platform::WakeSignal>();
  if (!wake->ok()) return fail("Failed to start local listener: " + wake->failure());
  platform::WaitBounds bounds{std::chrono::steady_clock::now() + core_->lifetime, wake.get()};
  {
    std::lock_guard lock(core_->mutex);
    core_->waiting.push_back(wake);
    ++core_->running;
  }
  try {
    // A thread of its own: the wait for the browser must hold up no worker. It owns the socket; a thread
    // that cannot start closes it.
    std::thread([core = core_, listener = std::move(socket).value(), wake, bounds,
                 emit = std::move(emit)]() mutable {
      std::optional<SsoLoginPayload> payload;
      {
        platform::LoopbackSocket closing = std::move(listener);
        payload = serve_sso_callback(closing, bounds, core->request_limit);
      }
      core->forget(wake);
      if (payload) {
        // This sign-in completed: no other port may still hand the program a token.
        core->close_pending();
        try {
          if (emit) emit(*payload);
        } catch (...) {
          // The page may be gone; the listener has closed as after any callback.
        }
      }
      core->finished();
    }).detach();
  } catch (const std::exception& e) {
    core_->forget(wake);
    core_->finished();
    return fail(std::string("Failed to start local listener: ") + e.what());
  }
  return port;
}

SsoListeners& sso_listeners() {
  // Never destroyed: detached listener threads may still run while the process exits.
  static auto* listeners = new SsoListeners();
  return *listeners;
}

Result<std::uint16_t> start_sso_server(SsoEmitter emit) {
  return sso_listeners().start(std::move(emit));
}

}  // namespace orvanel::lib

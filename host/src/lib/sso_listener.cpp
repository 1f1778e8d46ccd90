#include "lib/sso_listener.hpp"

#include "platform/hex.hpp"

#include <sys/socket.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "lib/login.hpp"
#include "json/record.hpp"
#include "platform/loopback.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

namespace orvanel::lib {
namespace {

constexpr std::size_t kRequestBufferSize = 2048;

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


std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && platform::hex_value(s[i + 1]) >= 0 &&
        platform::hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(platform::hex_value(s[i + 1]) * 16 + platform::hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// --- The parts of the WHATWG URL parser that decide whether "http://localhost" + target parses. ---

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The IPv4 number parser: decimal, 0x-hexadecimal or 0-octal; nullopt on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d = platform::hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: already too large
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

bool ipv4_parses(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  return numbers.back() < limit;
}

bool ipv6_parses(std::string_view in) {
  std::array<unsigned, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return false;
    if (in[p] == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && platform::hex_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(platform::hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(at(p))) return false;
        while (is_ascii_digit(at(p))) {
          int number = in[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            address[static_cast<std::size_t>(piece)] * 0x100 + static_cast<unsigned>(ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return false;
    } else if (p < in.size()) {
      return false;
    }
    address[static_cast<std::size_t>(piece)] = value;
    ++piece;
  }
  if (compress != -1) return true;
  return piece == 8;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool host_parses(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return ipv6_parses(input.substr(1, input.size() - 2));
  }
  std::string domain = platform::utf8_lossy(percent_decode(input));
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  bool punycode = false;
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && g_ascii_strncasecmp(label.data(), "xn--", 4) == 0) punycode = true;
  }
  std::string ascii_domain;
  if (ascii && !punycode) {
    for (char c : domain) ascii_domain += g_ascii_tolower(c);
  } else {
    // Internationalised names go through GLib's IDNA conversion.
    std::unique_ptr<gchar, decltype(&g_free)> converted(g_hostname_to_ascii(domain.c_str()), g_free);
    if (!converted) return false;
    ascii_domain = converted.get();
  }
  if (ascii_domain.empty()) return false;
  for (char c : ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
  }
  if (ends_in_a_number(ascii_domain)) return ipv4_parses(ascii_domain);
  return true;
}

// The authority of a special URL: [userinfo@]host[:port].
bool authority_parses(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return false;
    }
  }
  return host_parses(host);
}

}  // namespace

Result<std::optional<std::string>> callback_url_query(std::string_view target) {
  std::string url = "http://localhost";
  // The URL parser drops trailing C0 controls and spaces and every tab and line break.
  std::size_t end = target.size();
  while (end > 0 && static_cast<unsigned char>(target[end - 1]) <= 0x20) --end;
  for (char c : target.substr(0, end)) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  std::string_view rest = std::string_view(url).substr(std::string_view("http://").size());
  std::size_t authority_end = rest.find_first_of("/\\?#");
  if (!authority_parses(rest.substr(0, authority_end))) return fail("invalid URL");
  if (authority_end == std::string_view::npos) return std::optional<std::string>{};
  std::size_t mark = rest.find_first_of("?#", authority_end);
  if (mark == std::string_view::npos || rest[mark] == '#') return std::optional<std::string>{};
  std::string_view query = rest.substr(mark + 1);
  return std::optional<std::string>(std::string(query.substr(0, query.find('#'))));
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return platform::utf8_lossy(percent_decode(plus));
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view sequence = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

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

std::string_view sso_rejection_response() { return kRejection; }

std::string sso_login_payload_to_json(const SsoLoginPayload& payload) {
  static const auto record = json::Record<SsoLoginPayload>("SsoLoginPayload")
                                 .text("client_id", &SsoLoginPayload::client_id)
                                 .text("socket_token", &SsoLoginPayload::socket_token);
  return record.to_json(payload);
}

std::optional<SsoLoginPayload> serve_sso_callback(int listener_fd, const SsoListenerBounds& bounds) {
  int connection_fd = -1;
  while (connection_fd < 0) {
    if (platform::wait_readable(listener_fd, bounds.wake_fd, bounds.deadline) != platform::Readiness::Readable) {
      return std::nullopt;
    }
    connection_fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_fd < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
  }
  platform::FdGuard connection{connection_fd};

  // The one read waits within the same bounds: a peer that connects and sends nothing is a failed read.
  std::array<char, kRequestBufferSize> buffer;
  ssize_t n = -1;
  if (platform::wait_readable(connection_fd, bounds.wake_fd, bounds.deadline) == platform::Readiness::Readable) {
    do {
      n = ::recv(connection_fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
  }
  std::optional<SsoLoginPayload> payload;
  if (n >= 0) payload = parse_sso_callback_request(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  platform::send_all(connection_fd, payload ? build_sso_success_response() : std::string(kRejection));
  return payload;
}

struct SsoListeners::Core {
  explicit Core(std::chrono::milliseconds l) : lifetime(l) {}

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
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::shared_ptr<platform::WakeSignal>> waiting;
  std::size_t running = 0;
};

SsoListeners::SsoListeners(std::chrono::milliseconds lifetime) : core_(std::make_shared<Core>(lifetime)) {}

SsoListeners::~SsoListeners() {
  core_->close_pending();
  std::unique_lock lock(core_->mutex);
  core_->ended.wait(lock, [&] { return core_->running == 0; });
}

void SsoListeners::close_pending() { core_->close_pending(); }

std::size_t SsoListeners::running() const {
  std::lock_guard lock(core_->mutex);
  return core_->running;
}

Result<std::uint16_t> SsoListeners::start(SsoEmitter emit) {
  auto socket = platform::listen_on_loopback();
  if (!socket) return fail("Failed to start local listener: " + socket.error());
  platform::FdGuard listener{socket->fd};
  auto wake = std::make_shared<platform::WakeSignal>();
  if (!wake->ok()) return fail("Failed to start local listener: " + platform::system_error_text(errno));
  SsoListenerBounds bounds{std::chrono::steady_clock::now() + core_->lifetime, wake->fd()};
  {
    std::lock_guard lock(core_->mutex);
    core_->waiting.push_back(wake);
    ++core_->running;
  }
  try {
    // A thread of its own: the wait for the browser must hold up no worker.
    std::thread([core = core_, fd = listener.fd, wake, bounds, emit = std::move(emit)] {
      std::optional<SsoLoginPayload> payload;
      {
        platform::FdGuard closing{fd};
        payload = serve_sso_callback(fd, bounds);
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
  listener.release();
  return socket->port;
}

SsoListeners& sso_listeners() {
  // Never destroyed: detached listener threads may still run while the process exits.
  static auto* listeners = new SsoListeners();
  return *listeners;
}

Result<std::uint16_t> start_sso_server(SsoEmitter emit) { return sso_listeners().start(std::move(emit)); }

}  // namespace orvanel::lib

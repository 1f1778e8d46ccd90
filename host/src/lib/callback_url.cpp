// The URL reading of the sign-in callback: whether "http://localhost" + the request target parses as the
// WHATWG URL standard says (the authority and its host: domains, IPv4 numbers, IPv6 addresses), its query,
// and the query's form-encoded pairs.
#include "lib/callback_url.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/hex.hpp"
#include "platform/utf8.hpp"

namespace orvanel::lib {
namespace {

// Only '%' followed by two hex digits becomes a byte; anything else stays as it is, so "a%2Fb"
// gives "a/b", while "%zz" and a final "%4" are kept unchanged.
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
  // A bare "0x" gives 0; a lone "0" is too short for the octal branch and reads as decimal 0.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d = platform::hex_value(c);
    // hex_value also accepts a–f, so the radix check rejects them in decimal and rejects 8 and 9
    // in octal: "09" fails.
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The ceiling is above every limit ipv4_parses compares with, which is at most 256^4, so a
    // long run of digits stays too large without overflowing.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: already too large
  }
  return value;
}

// There is always at least one part and empty parts are kept: "a..b." gives "a", "", "b", "".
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
  // One trailing dot is ignored; a domain "" gives false, and "." leaves an empty last part, which
  // is not a number.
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
  // Every number but the last must fit a byte; the last may fill the bytes left: "1.2.65535" has 3
  // numbers, a limit of 256^2 = 65536, and passes.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  return numbers.back() < limit;
}

// in is the text inside the brackets; compress marks where "::" stood, pieces take up to 4 hex
// digits, and a dotted IPv4 may fill the last two pieces.
bool ipv6_parses(std::string_view in) {
  std::array<unsigned, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  // A leading colon must be a "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return false;
    if (in[p] == ':') {
      // A second "::" is refused.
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
        // Each two dotted numbers fill one 16-bit piece, so four numbers fill two.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon may not end the address: "1:2:" is refused.
      if (p >= in.size()) return false;
    } else if (p < in.size()) {
      return false;
    }
    address[static_cast<std::size_t>(piece)] = value;
    ++piece;
  }
  // With "::" any count of pieces up to 8 is accepted; without it exactly 8 are required.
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
  // "[" alone or a missing "]" fails; "[]" reaches ipv6_parses with nothing and fails there.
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
  // Plain ASCII names with no "xn--" label are just lowercased; any other name goes through
  // g_hostname_to_ascii, and a null result means the host does not parse.
  if (ascii && !punycode) {
    for (char c : domain) ascii_domain += g_ascii_tolower(c);
  } else {
    // Internationalised names go through GLib's IDNA conversion.
    std::unique_ptr<gchar, decltype(&g_free)> converted(g_hostname_to_ascii(domain.c_str()), g_free);
    if (!converted) return false;
    ascii_domain = converted.get();
  }
  // The forbidden code points are checked on the converted name, after IDNA.
  if (ascii_domain.empty()) return false;
  for (char c : ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
  }
  // A name whose last label looks numeric must be a whole IPv4 address: "0x7f.1" passes,
  // "example.123" fails.
  if (ends_in_a_number(ascii_domain)) return ipv4_parses(ascii_domain);
  return true;
}

// The authority of a special URL: [userinfo@]host[:port].
bool authority_parses(std::string_view authority) {
  // Everything up to the last '@' is userinfo, which may itself contain '@'; an empty host after
  // it fails.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    // Colons inside an IPv6 literal are not the port separator; the first colon outside brackets
    // is.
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
    // Digits only, at most 65535, checked digit by digit so the sum cannot overflow; an empty port
    // such as "localhost:" passes.
    for (char c : port) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return false;
    }
  }
  return host_parses(host);
}

}  // namespace

// An engaged empty optional means no query; a failure means the authority does not parse.
Result<std::optional<std::string>> callback_url_query(std::string_view target) {
  std::string url = "http://localhost";
  // The URL parser drops trailing C0 controls and spaces and every tab and line break.
  std::size_t end = target.size();
  while (end > 0 && static_cast<unsigned char>(target[end - 1]) <= 0x20) --end;
  for (char c : target.substr(0, end)) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  // rest begins at "localhost" followed by the target, and the authority ends at the first '/',
  // '\\', '?' or '#', so a target such as ":99999/x" or "@[::1" is checked as part of the host.
  std::string_view rest = std::string_view(url).substr(std::string_view("http://").size());
  std::size_t authority_end = rest.find_first_of("/\\?#");
  if (!authority_parses(rest.substr(0, authority_end))) return fail("invalid URL");
  if (authority_end == std::string_view::npos) return std::optional<std::string>{};
  std::size_t mark = rest.find_first_of("?#", authority_end);
  // A '#' before any '?' means no query.
  if (mark == std::string_view::npos || rest[mark] == '#') return std::optional<std::string>{};
  std::string_view query = rest.substr(mark + 1);
  // For "/cb?code=ab#x" the query is "code=ab".
  return std::optional<std::string>(std::string(query.substr(0, query.find('#'))));
}

// Pairs split on '&', empty pieces are skipped, a name without '=' gets an empty value, and '+'
// turns into a space before percent-decoding: "a=1&&b&c=x+y%21%2B" gives (a,1), (b,""), (c,"x
// y!+").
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
  // The bound includes query.size() so the last piece is read; after a final '&' that piece is
  // empty and skipped.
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

}  // namespace orvanel::lib

// The URL opener through GIO's default handler for the scheme.
#include "platform/gui/opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <memory>

namespace orvanel::platform::gui {
namespace {

// The query keys whose values are secrets.
constexpr std::array<std::string_view, 1> kSecretKeys{"tq_sso_token"};

// shown: the address as an error text may name it.
Status launch(const std::string& url, std::string_view shown) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("Failed to open " + std::string(shown) + ": " + message);
  }
  return {};
}

}  // namespace

bool carries_secret(std::string_view url) {
  auto mark = url.find('?');
  if (mark == std::string_view::npos) return false;
  std::string_view query = url.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::string name(pair.substr(0, pair.find('=')));
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(name.c_str(), nullptr), g_free);
    for (auto key : kSecretKeys) {
      if (name == key || (decoded && key == decoded.get())) return true;
    }
  }
  return false;
}

Status open_with_default_handler(const std::string& url, std::chrono::milliseconds forward_lifetime) {
  // The forwarding page is a web page: the browser, not another scheme's handler, then opens the address.
  bool web = g_ascii_strncasecmp(url.c_str(), "https:", 6) == 0 || g_ascii_strncasecmp(url.c_str(), "http:", 5) == 0;
  if (!web || !carries_secret(url)) return launch(url, url);
  // Error texts show the address without its query, so the secret reaches no toast either.
  std::string shown = url.substr(0, url.find('?'));
  auto page = ForwardPage::serve(url, forward_lifetime);
  if (!page) return fail("Failed to open " + shown + ": " + page.error());
  auto opened = launch(page->address(), shown);
  if (!opened) page->cancel();
  return opened;
}

bool is_external_link_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace orvanel::platform::gui

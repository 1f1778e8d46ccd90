// The files compiled into the program, read from the GResource bundle.
#include "platform/gui/assets.hpp"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" void orvanel_register_resource(void);

namespace orvanel::platform::gui {
namespace {

// Registers the bundle first, so callers need not call register_assets() themselves. A path absent
// from the registered resources gives nothing; a found one is copied into the string before the
// bytes' reference is dropped.
std::optional<std::string> lookup(const std::string& path) {
  register_assets();
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

}  // namespace

void register_assets() {
  // A function-local static is initialised once, even across threads, so repeated calls register
  // the bundle only once.
  static const bool done = [] {
    orvanel_register_resource();
    return true;
  }();
  (void)done;
}

std::optional<std::string> console_file(std::string_view path) {
  // Resource paths cannot leave the console's prefix, but refuse dot segments anyway: a request that
  // names one is not one of ours.
  std::string p(path);
  // Any ".." is refused, even inside a name: "assets/../x" and "a..b.png" both give nothing, as do
  // "", "a//b" and "/index.html".
  if (p.empty() || p.find("..") != std::string::npos || p.find("//") != std::string::npos || p[0] == '/') {
    return std::nullopt;
  }
  return lookup("/com/orvanel/console/" + p);
}

std::string mime_type_for(std::string_view path) {
  // The array's count must equal the number of entries listed.
  static const std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  }};
  // The extension runs from the last dot and is lowercased: "Logo.PNG" gives ".png", which is
  // image/png. "x.tar.gz" gives ".gz", and "a.b/file" gives ".b/file"; neither matches, so both
  // get the fallback.
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(path.substr(dot));
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& [e, type] : types) {
      if (ext == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// A missing icon and an empty one both give an empty vector.
std::vector<std::uint8_t> icon_file(std::string_view name) {
  auto data = lookup("/com/orvanel/icons/" + std::string(name));
  if (!data) return {};
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

// A missing script gives an empty string.
std::string shell_file(std::string_view name) { return lookup("/com/orvanel/shell/" + std::string(name)).value_or(""); }

const std::vector<int>& icon_sizes() {
  static const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
  return sizes;
}

}  // namespace orvanel::platform::gui

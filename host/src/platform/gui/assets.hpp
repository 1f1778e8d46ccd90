// The files compiled into the program: the console (served to the web view), the icons and the shell's
// page script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::platform::gui {

// Registers the compiled-in files; idempotent.
void register_assets();

// A console file by its path under the console folder ("index.html", "assets/logo.png").
std::optional<std::string> console_file(std::string_view path);

// The MIME type a console file is served with, from its extension.
std::string mime_type_for(std::string_view path);

// An icon file by name ("icon-32.png").
std::vector<std::uint8_t> icon_file(std::string_view name);

// The shell's own page script.
std::string shell_file(std::string_view name);

// The icon sizes shipped, smallest first.
const std::vector<int>& icon_sizes();

}  // namespace orvanel::platform::gui

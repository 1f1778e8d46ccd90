// The setup hook: the PDF engine library search, then the tray menu and icon.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/shell.hpp"
#include "platform/result.hpp"

namespace orvanel::lib {

inline constexpr const char* PDF_ENGINE_LIBRARY = "liborvanel_pdf_engine.so";

// The places the installation puts the engine library, in search order; a folder that cannot be
// determined leaves its candidates out. The resource folder is the executable's folder.
std::vector<std::string> pdf_engine_candidates(const std::optional<std::string>& resource_dir,
                                               const std::optional<std::string>& exe_dir);

// Loads the first candidate that exists and loads, reporting on out and err; answers the loaded path.
std::optional<std::string> search_pdf_engine(const std::vector<std::string>& candidates, std::ostream& out,
                                             std::ostream& err);

// A path between double quotes, with \, ", tab, line feed and carriage return escaped.
std::string quoted_path(std::string_view path);

// The tray menu in display order: "Open Window" ("show"), "Exit Application" ("quit").
std::vector<platform::gui::MenuItem> tray_menu_items();

Status setup_app(platform::gui::AppHandle& app);

}  // namespace orvanel::lib

// The setup hook: the PDF engine library search, then the tray menu and icon.
#include "lib/setup.hpp"

#include <iostream>

#include "lib/handlers.hpp"
#include "platform/gui/dynlib.hpp"
#include "platform/paths.hpp"
#include "printing/pdf_renderer.hpp"

namespace orvanel::lib {

// Candidate file paths for the engine library, built by the renderer's rule from the two
// directories.
std::vector<std::string> pdf_engine_candidates(const std::optional<std::string>& resource_dir,
                                               const std::optional<std::string>& exe_dir) {
  return printing::engine_file_candidates(PDF_ENGINE_LIBRARY, resource_dir, exe_dir);
}

// Wraps a path in double quotes for the log lines, escaping backslash, quote, tab, newline and
// carriage return; for example, C:\dir is written as "C:\\dir".
std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> search_pdf_engine(const std::vector<std::string>& candidates, std::ostream& out,
                                             std::ostream& err) {
  // Paths are tried in candidate order; a missing file is skipped silently, while a file that
  // fails to load is reported and the search goes on.
  for (const auto& path : candidates) {
    if (!platform::gui::path_exists(path)) continue;
    // The first path that loads is returned, which ends the search.
    if (platform::gui::load_library(path)) {
      out << "Successfully loaded " << PDF_ENGINE_LIBRARY << " from: " << quoted_path(path) << "\n" << std::flush;
      return path;
    }
    err << "Failed to load " << PDF_ENGINE_LIBRARY << " from: " << quoted_path(path) << "\n" << std::flush;
  }
  // Reached only when no candidate both exists and loads.
  err << PDF_ENGINE_LIBRARY << " not found in any known location \u2014 PDF printing will fail.\n" << std::flush;
  return std::nullopt;
}

// show is listed before quit, so Open Window is the menu's first item.
std::vector<platform::gui::MenuItem> tray_menu_items() {
  platform::gui::MenuItem quit{"quit", "Exit Application", true, std::nullopt};
  platform::gui::MenuItem show{"show", "Open Window", true, std::nullopt};
  return {show, quit};
}

// The engine search runs first and never stops setup; only the tray build can fail it. Both
// directory arguments are the executable's directory.
Status setup_app(platform::gui::AppHandle& app) {
  // The search only reports what it finds: the print engine binds the library on its own.
  auto dir = platform::executable_dir();
  (void)search_pdf_engine(pdf_engine_candidates(dir, dir), std::cout, std::cerr);

  // The tray takes the default window icon and sends menu and icon events to the handlers; the
  // result of build_tray is setup's result.
  platform::gui::TrayIconOptions tray;
  tray.icon_png = app.default_window_icon();
  tray.menu = tray_menu_items();
  tray.on_menu_event = handle_tray_menu_event;
  tray.on_icon_event = handle_tray_icon_event;
  return app.build_tray(std::move(tray));
}

}  // namespace orvanel::lib

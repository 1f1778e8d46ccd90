// The window, tray and second-start handlers that keep the program in the notification area. All run on
// the main thread; none answers anything or lets an error escape.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/shell.hpp"

namespace orvanel::lib {

inline constexpr const char* MAIN_WINDOW = "main";

// Shows window "main" and gives it the focus; does nothing when it does not exist.
void show_and_focus(platform::gui::AppHandle& app);

void hide_on_close(platform::gui::Window& window, platform::gui::WindowEvent& event);
void handle_tray_menu_event(platform::gui::AppHandle& app, const platform::gui::MenuEvent& event);
void handle_tray_icon_event(platform::gui::AppHandle& app, const platform::gui::TrayIconEvent& event);
void focus_main_window(platform::gui::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace orvanel::lib

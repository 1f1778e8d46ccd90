// The window, tray and second-start handlers.
#include "lib/handlers.hpp"

namespace orvanel::lib {

using platform::gui::AppHandle;
using platform::gui::TrayIconEvent;
using platform::gui::WindowEvent;

void show_and_focus(AppHandle& app) {
  platform::gui::Window* window = app.get_webview_window(MAIN_WINDOW);
  if (!window) return;
  // The requests are made for their effect only; a failure leaves nothing to do.
  (void)window->show();
  (void)window->set_focus();
}

// Only a close request is intercepted: the window is hidden instead of closed, so the program
// keeps running in the tray; every other event is left unchanged.
void hide_on_close(platform::gui::Window& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  (void)window.hide();
}

// Menu ids other than quit and show are ignored; quit exits with code 0.
void handle_tray_menu_event(AppHandle& app, const platform::gui::MenuEvent& event) {
  if (event.id == "quit") {
    app.exit(0);
  } else if (event.id == "show") {
    show_and_focus(app);
  }
}

// Only a left-button click, on release, brings the window back; other buttons and other button
// states are ignored.
void handle_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.state == TrayIconEvent::ButtonState::Up) {
    show_and_focus(app);
  }
}

// On a second start the new arguments and working directory are ignored; the running window is
// shown and focused.
void focus_main_window(AppHandle& app, const std::vector<std::string>&, const std::string&) { show_and_focus(app); }

}  // namespace orvanel::lib

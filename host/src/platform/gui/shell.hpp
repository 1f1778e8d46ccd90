// The window shell's face: web-view windows on one main loop, the page's messages handed to the bridge, a
// tray icon, and the services start-up registers (start with the system, single instance, URL opener).
// Callers see only these interfaces, so the handlers, the bridge and the command table can be driven in tests
// with fakes.
//
// Environment: WEBKIT_INSPECTOR_SERVER (set by WebKitWebDriver) allows automation of the window;
// ORVANEL_BRIDGE_TRACE writes the start-up stages and the first bridge call's time on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gui/autostart.hpp"
#include "platform/result.hpp"

namespace orvanel::platform::gui {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  // Moves the window with the pointer, as a drag of its title bar would.
  virtual Status start_dragging() = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Resized, Moved, Destroyed };
  Kind kind = Kind::CloseRequested;
  bool close_prevented = false;

  void prevent_close() { close_prevented = true; }
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;  // meaningful for Click only
  double x = 0, y = 0;
  std::string id;
};

struct MenuEvent {
  std::string id;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

class AppHandle;
class SingleInstance;

struct TrayIconOptions {
  std::vector<std::uint8_t> icon_png;  // the image; empty: the default window icon
  std::vector<MenuItem> menu;
  std::function<void(AppHandle&, const MenuEvent&)> on_menu_event;
  std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
};

// The running application as handlers and commands see it. Lives for the whole process.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Absent when no window of that label exists.
  virtual Window* get_webview_window(std::string_view label) = 0;
  // Ends the event loop; the process then ends with this code.
  virtual void exit(int code) = 0;
  // Sends an event to the page: listeners of `event` get the parsed payload. Any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Opens an address with the desktop's default handler for its scheme.
  virtual Status open_url(const std::string& url) = 0;
  // The program icon as PNG bytes (the largest size shipped).
  virtual std::vector<std::uint8_t> default_window_icon() = 0;
  // Builds the tray icon; the shell keeps it for the life of the process.
  virtual Status build_tray(TrayIconOptions options) = 0;
  // The start-with-the-system service; none when start-up did not register it.
  virtual const Autostart* autostart() const = 0;
  // Whether start-up registered the URL opener for the page.
  virtual bool opener_registered() const = 0;
};

// One message the page posted to the host, as the shell hands it to the bridge. read works only inside the
// handler's call; reply may be kept and called later.
struct PageMessage {
  bool own_page = false;  // posted by the program's own page (its scheme), not by any other
  // The message as one JSON value; read it once, and only when it is to be answered.
  std::function<nlohmann::json()> read;
  // Sends the reply's whole text to the page; once, from any thread.
  std::function<void(std::string)> reply;
};

using PageMessageHandler = std::function<void(AppHandle&, Window&, PageMessage)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using SetupHook = std::function<Status(AppHandle&)>;
// SIGTERM, SIGINT or SIGHUP (a logout sends them): runs on the main thread, after which the process ends.
using EndSignalHandler = std::function<void(AppHandle&)>;
using SecondInstanceHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";  // a file of the console's assets
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

struct AutostartOptions {
  std::vector<std::string> launch_args;
  std::optional<std::string> app_name;  // none: the product name
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until exit() is asked for; answers the exit code, or the error that stopped
  // the start (creating a window, the setup hook).
  virtual Result<int> run() = 0;
};

class ShellBuilder {
 public:
  ShellBuilder& autostart(AutostartOptions options);
  ShellBuilder& single_instance(SecondInstanceHandler on_second_start);
  ShellBuilder& opener();
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& on_window_event(WindowEventHandler handler);
  // Every message the page posts: the bridge checks, routes and answers it.
  ShellBuilder& on_page_message(PageMessageHandler handler);
  // What the program does before it ends on a termination signal; the process then ends with exit code 0.
  ShellBuilder& on_end_signal(EndSignalHandler handler);

  // The single-instance step on its own, ahead of the rest of start-up: takes the one-copy lock of the
  // state folder or, when a running copy holds it, hands it this start's arguments and working folder and
  // ends the process with exit code 0. Run it before anything that may wait (the state file, the credential
  // store), so that a second start hands over at once. Needs single_instance() first; build() claims
  // the lock itself when this was not called.
  Status claim_single_instance(const std::string& identifier);

  // Starts the services: a second copy of the program hands its arguments to the first and ends here with
  // exit code 0. Then opens the display.
  Result<std::unique_ptr<Shell>> build(ShellConfig config);

  struct Parts {
    std::optional<AutostartOptions> autostart;
    SecondInstanceHandler on_second_start;
    bool opener = false;
    SetupHook setup;
    WindowEventHandler on_window_event;
    PageMessageHandler on_page_message;
    std::shared_ptr<SingleInstance> claimed;  // the lock claim_single_instance() took
    EndSignalHandler on_end_signal;
  };

 private:
  Parts parts_;
};

}  // namespace orvanel::platform::gui

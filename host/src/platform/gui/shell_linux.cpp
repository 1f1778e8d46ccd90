// The window shell on GTK 3 and WebKitGTK 4.1: start-up of the registered services, the main loop, the
// windows, the tray, and the application handle that handlers and commands are given. The windows, the web
// context, the scheme and the tray live in their own *_linux files; the bridge is the caller's.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/gui/assets.hpp"
#include "platform/gui/autostart.hpp"
#include "platform/gui/icons_linux.hpp"
#include "platform/gui/opener.hpp"
#include "platform/gui/shell.hpp"
#include "platform/gui/single_instance.hpp"
#include "platform/gui/tray_linux.hpp"
#include "platform/gui/web_context_linux.hpp"
#include "platform/gui/web_window_linux.hpp"
#include "platform/tasks.hpp"

namespace orvanel::platform::gui {
namespace {

// A JSON string literal for embedding in a script; invalid UTF-8 becomes U+FFFD instead of making
// dump throw.
std::string json_quote(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// /proc/self/cmdline holds each argument ended by a NUL, so "a\0b\0" splits into {"a", "b"} with
// no empty last entry; an unreadable file gives no arguments.
std::vector<std::string> own_arguments() {
  gchar* raw = nullptr;
  gsize size = 0;
  std::vector<std::string> args;
  if (!g_file_get_contents("/proc/self/cmdline", &raw, &size, nullptr)) return args;
  std::string all(raw, size);
  g_free(raw);
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Empty when the working folder cannot be found.
std::string current_folder() {
  char* cwd = g_get_current_dir();
  std::string out = cwd ? cwd : "";
  g_free(cwd);
  return out;
}

// The lock of the state folder, or the hand-over to the copy that holds it; then this process ends with 0.
Result<std::shared_ptr<SingleInstance>> claim_or_hand_over(const std::string& identifier) {
  // acquire sets role; a HandedOff start flushes the stdio buffers and ends with 0 at once,
  // running no destructors or atexit handlers.
  SecondStart start{own_arguments(), current_folder()};
  SingleInstance::Role role = SingleInstance::Role::First;
  auto si = SingleInstance::acquire(identifier, start, role);
  if (!si) return si.failure();
  if (role == SingleInstance::Role::HandedOff) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return std::shared_ptr<SingleInstance>(std::move(*si));
}

// The shell and the handle handlers are given are one object: build() constructs it and calls
// start_services(), then the caller calls run(), which the lambdas capturing this rely on it
// outliving.
class GtkShell final : public Shell, public AppHandle {
 public:
  GtkShell(ShellConfig config, ShellBuilder::Parts parts)
      : config_(std::move(config)),
        parts_(std::move(parts)),
        tray_(*this, config_.product_name, config_.identifier) {
    // Automation is on only when the variable is set and not empty.
    automation_ =
        g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr && *g_getenv("WEBKIT_INSPECTOR_SERVER") != '\0';
    trace_ = g_getenv("ORVANEL_BRIDGE_TRACE") != nullptr;
  }

  // The registered services, then the display. A second copy of the program ends here with code 0.
  Status start_services() {
    stage("services");
    // When the executable path is unknown, Autostart gets an empty path.
    if (parts_.autostart) {
      auto exe = executable_path();
      autostart_.emplace(parts_.autostart->app_name.value_or(config_.product_name), exe.value_or(""),
                         parts_.autostart->launch_args);
    }
    if (parts_.on_second_start) {
      // The lock is claimed here unless claim_single_instance() already took it; either way it
      // moves out of parts_ into single_instance_.
      if (!parts_.claimed) {
        auto claimed = claim_or_hand_over(config_.identifier);
        if (!claimed) return claimed.failure();
        parts_.claimed = std::move(*claimed);
      }
      single_instance_ = std::move(parts_.claimed);
      single_instance_->serve([this](SecondStart s) {
        if (parts_.on_second_start) parts_.on_second_start(*this, s.args, s.cwd);
      });
    }
    g_set_prgname("orvanel");
    // The tray icon is an XEmbed one: prefer X11 (XWayland on a Wayland desktop).
    gdk_set_allowed_backends("x11,*");
    g_set_application_name(config_.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return fail(std::string("cannot open the display ") + (display ? display : "(DISPLAY is not set)"));
    }
    return {};
  }

  // AppHandle
  Window* get_webview_window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  // Called before the loop runs (from the setup hook, say), this only records the code: run() sees
  // exiting_ and skips gtk_main.
  void exit(int code) override {
    exit_code_ = code;
    exiting_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // The script is built on the calling thread and evaluated in every window on the main thread;
  // both the event name and the payload go in as JSON string literals, and the guard makes it a
  // no-op on a page without window.__ORVANEL__.
  void emit(std::string_view event, std::string payload_json) override {
    std::string script = "window.__ORVANEL__&&window.__ORVANEL__.emit(" + json_quote(event) + "," +
                         json_quote(payload_json) + ")";
    run_on_main([this, script = std::move(script)] {
      for (auto& w : windows_) {
        webkit_web_view_evaluate_javascript(w->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
      }
    });
  }

  Status open_url(const std::string& url) override { return open_with_default_handler(url); }

  // The last entry of icon_sizes(); that list must not be empty.
  std::vector<std::uint8_t> default_window_icon() override {
    return icon_file("icon-" + std::to_string(icon_sizes().back()) + ".png");
  }

  Status build_tray(TrayIconOptions options) override {
    // An empty icon_png means the program icon.
    auto icon = options.icon_png.empty() ? default_window_icon() : options.icon_png;
    return tray_.build(std::move(options), icon);
  }

  const Autostart* autostart() const override { return autostart_ ? &*autostart_ : nullptr; }

  bool opener_registered() const override { return parts_.opener; }

  // Shell
  Result<int> run() override {
    // Assets and default icons are set up before any window is made; the automation view looks up
    // windows_ only when called, so it finds whichever window is first at that time.
    stage("run");
    register_assets();
    set_default_icons();
    std::function<WebKitWebView*()> automation_view;
    if (automation_)
      automation_view = [this] { return windows_.empty() ? nullptr : windows_.front()->view(); };
    context_ = make_web_context(config_.product_name, std::move(automation_view));
    for (const auto& wc : config_.windows) {
      // The first window that fails stops run; windows made before it stay in windows_.
      auto made = GtkWebWindow::create(wc, context_, automation_, window_hooks());
      if (!made) return made.failure();
      windows_.push_back(std::move(*made));
    }
    stage("windows");
    // The hook runs once the windows exist, so get_webview_window can find them.
    if (parts_.setup) {
      if (auto ok = parts_.setup(*this); !ok) return ok.failure();
    }
    stage("setup");
    // The signals reach the main loop as events, so nothing but a flag is touched in the handler itself.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, this);
    // Skipped when exit() was already asked for, so run answers that code at once.
    if (!exiting_) gtk_main();
    return exit_code_;
  }

 private:
  // Never returns: after the handler the process ends with 0.
  static gboolean on_end_signal(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->parts_.on_end_signal) self->parts_.on_end_signal(*self);
    // Jobs may still run on their own threads: the process ends here, not through the static destructors.
    std::fflush(nullptr);
    std::_Exit(0);
  }

  GtkWebWindow::Hooks window_hooks() {
    GtkWebWindow::Hooks hooks;
    hooks.on_event = [this](GtkWebWindow& w, WindowEvent& event) {
      if (parts_.on_window_event) parts_.on_window_event(w, event);
    };
    hooks.on_message = [this](GtkWebWindow& w, PageMessage message) { page_message(w, std::move(message)); };
    // Erasing the window frees it, so w must not be used afterwards; the last window closing ends
    // the loop with 0.
    hooks.on_closed = [this](GtkWebWindow& w) {
      w.destroy();
      std::erase_if(windows_, [&w](const auto& p) { return p.get() == &w; });
      if (windows_.empty()) exit(0);
    };
    return hooks;
  }

  // While tracing, read is wrapped until one call with a string cmd member has been read; messages
  // never read, or read without such a member, leave the trace waiting for the next.
  void page_message(GtkWebWindow& w, PageMessage message) {
    if (trace_ && !traced_) {
      message.read = [this, read = std::move(message.read)] {
        nlohmann::json call = read();
        auto name = call.is_object() ? call.find("cmd") : call.end();
        if (!traced_ && call.is_object() && name != call.end() && name->is_string()) {
          traced_ = true;
          std::cerr << "bridge: first call " << name->get<std::string>() << " at " << g_get_monotonic_time()
                    << " us\n";
        }
        return call;
      };
    }
    if (parts_.on_page_message) parts_.on_page_message(*this, w, std::move(message));
  }

  // ORVANEL_BRIDGE_TRACE: start-up stages and the first bridge call on standard error, for the benchmark.
  void stage(const char* name) const {
    if (trace_) std::cerr << "bridge: stage " << name << " at " << g_get_monotonic_time() << " us\n";
  }

  ShellConfig config_;
  ShellBuilder::Parts parts_;
  std::optional<Autostart> autostart_;
  std::shared_ptr<SingleInstance> single_instance_;
  bool automation_ = false;
  bool trace_ = false;
  bool traced_ = false;
  WebContext context_;
  std::vector<std::unique_ptr<GtkWebWindow>> windows_;
  GtkTray tray_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace

// A no-op without single_instance() or when the lock is already held; a second copy ends here with
// 0 and never returns.
Status ShellBuilder::claim_single_instance(const std::string& identifier) {
  if (!parts_.on_second_start || parts_.claimed) return {};
  auto claimed = claim_or_hand_over(identifier);
  if (!claimed) return claimed.failure();
  parts_.claimed = std::move(*claimed);
  return {};
}

// parts_ is copied, so the builder keeps its registrations; start_services may end the process
// when another copy runs.
Result<std::unique_ptr<Shell>> ShellBuilder::build(ShellConfig config) {
  auto shell = std::make_unique<GtkShell>(std::move(config), parts_);
  if (auto started = shell->start_services(); !started) return started.failure();
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace orvanel::platform::gui

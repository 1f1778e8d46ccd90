#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "platform/gui/assets.hpp"
#include "platform/gui/autostart.hpp"
#include "platform/gui/bridge_json.hpp"
#include "platform/gui/opener.hpp"
#include "platform/gui/shell.hpp"
#include "platform/gui/single_instance.hpp"
#include "platform/gui/x11_time.hpp"
#include "platform/paths.hpp"
#include "platform/service_config.hpp"
#include "platform/tasks.hpp"

namespace orvanel::platform::gui {

// ---------------------------------------------------------------------------------------------------------
// Responder

struct Responder::State {
  std::mutex mutex;
  bool answered = false;
  Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(std::string json) { answer(true, std::move(json)); }

void Responder::reject(std::string json) { answer(false, std::move(json)); }

void Responder::answer(bool ok, std::string json) {
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  if (sink) sink(ok, std::move(json));
}

void Responder::reject_text(std::string_view message) {
  reject(nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// ---------------------------------------------------------------------------------------------------------
// Builder

ShellBuilder& ShellBuilder::autostart(AutostartOptions options) {
  parts_.autostart = std::move(options);
  return *this;
}
ShellBuilder& ShellBuilder::single_instance(SecondInstanceHandler on_second_start) {
  parts_.on_second_start = std::move(on_second_start);
  return *this;
}
ShellBuilder& ShellBuilder::opener() {
  parts_.opener = true;
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  parts_.on_window_event = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  parts_.invoke = std::move(handler);
  return *this;
}

namespace {

constexpr const char* kScheme = "orvanel";
constexpr const char* kOrigin = "orvanel://localhost";
constexpr const char* kMessageHandler = "orvanel";

std::string json_quote(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// The page's pending call: the reply object and the script context its value is made in. Both are
// WebKit objects of the main thread, released there whichever thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto* r = reply;
    auto* c = context;
    auto release = [r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main(release);
    }
  }

  void send(bool ok, const std::string& json) const {
    std::string text = std::string(ok ? "{\"ok\":" : "{\"err\":") + json + "}";
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

GdkPixbuf* pixbuf_from_png(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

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

std::string current_folder() {
  char* cwd = g_get_current_dir();
  std::string out = cwd ? cwd : "";
  g_free(cwd);
  return out;
}

class GtkShell;

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Status show() override {
    gtk_widget_show(window_);
    return {};
  }
  Status hide() override {
    gtk_widget_hide(window_);
    return {};
  }
  Status set_focus() override {
    // Window managers that prevent focus stealing want the time of the user's action: the current
    // event's (a tray click), else the X server's (a second start).
    guint32 time = gtk_get_current_event_time();
    if (time == GDK_CURRENT_TIME) time = x11_server_time(gtk_widget_get_window(window_));
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    return {};
  }

  GtkShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class GtkShell final : public Shell, public AppHandle {
 public:
  GtkShell(ShellConfig config, ShellBuilder::Parts parts) : config_(std::move(config)), parts_(std::move(parts)) {
    automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr && *g_getenv("WEBKIT_INSPECTOR_SERVER") != '\0';
    trace_ = g_getenv("ORVANEL_BRIDGE_TRACE") != nullptr;
  }

  // The registered services, then the display. A second copy of the program ends here with code 0.
  Status start_services() {
    stage("services");
    if (parts_.autostart) {
      auto exe = executable_path();
      autostart_.emplace(parts_.autostart->app_name.value_or(config_.product_name), exe.value_or(""),
                         parts_.autostart->launch_args);
    }
    if (parts_.on_second_start) {
      SecondStart start{own_arguments(), current_folder()};
      SingleInstance::Role role = SingleInstance::Role::First;
      auto si = SingleInstance::acquire(config_.identifier, start, role);
      if (!si) return si.failure();
      if (role == SingleInstance::Role::HandedOff) {
        std::fflush(nullptr);
        std::_Exit(0);
      }
      single_instance_ = std::move(*si);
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
      if (w->label_ == label) return w.get();
    }
    return nullptr;
  }

  void exit(int code) override {
    exit_code_ = code;
    exiting_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void emit(std::string_view event, std::string payload_json) override {
    std::string script = "window.__ORVANEL__&&window.__ORVANEL__.emit(" + json_quote(event) + "," +
                         json_quote(payload_json) + ")";
    run_on_main([this, script = std::move(script)] {
      for (auto& w : windows_) {
        webkit_web_view_evaluate_javascript(w->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
      }
    });
  }

  Status open_url(const std::string& url) override { return open_with_default_handler(url); }

  std::vector<std::uint8_t> default_window_icon() override {
    return icon_file("icon-" + std::to_string(icon_sizes().back()) + ".png");
  }

  Status build_tray(TrayIconOptions options) override {
    GdkPixbuf* pixbuf = pixbuf_from_png(options.icon_png.empty() ? default_window_icon() : options.icon_png);
    if (!pixbuf) return fail("Failed to build the tray icon: its image cannot be read");
    tray_options_ = std::move(options);
    tray_menu_ = gtk_menu_new();
    g_object_ref_sink(tray_menu_);
    for (const auto& item : tray_options_.menu) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      g_object_set_data_full(G_OBJECT(w), "orvanel-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(on_menu_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), w);
      gtk_widget_show(w);
    }
    tray_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (!tray_) return fail("Failed to build the tray icon");
    gtk_status_icon_set_name(tray_, config_.product_name.c_str());
    g_signal_connect(tray_, "button-press-event", G_CALLBACK(on_tray_button), this);
    g_signal_connect(tray_, "button-release-event", G_CALLBACK(on_tray_button), this);
    gtk_status_icon_set_visible(tray_, TRUE);
    return {};
  }

  // Shell
  Result<int> run() override {
    stage("run");
    register_assets();
    set_default_icons();
    if (auto made = make_context(); !made) return made.failure();
    for (const auto& wc : config_.windows) {
      if (auto made = create_window(wc); !made) return made.failure();
    }
    stage("windows");
    if (parts_.setup) {
      if (auto ok = parts_.setup(*this); !ok) return ok.failure();
    }
    stage("setup");
    if (!exiting_) gtk_main();
    return exit_code_;
  }

 private:
  void set_default_icons() {
    GList* list = nullptr;
    for (int size : icon_sizes()) {
      if (GdkPixbuf* p = pixbuf_from_png(icon_file("icon-" + std::to_string(size) + ".png"))) {
        list = g_list_append(list, p);
      }
    }
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
  }

  Status make_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (auto base = user_data_dir()) {
      std::string dir = *base + "/orvanel";
      std::string cache = std::string(g_get_user_cache_dir()) + "/orvanel";
      data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    } else {
      std::cerr << "No data folder (neither XDG_DATA_HOME nor HOME is set): the console's storage lasts "
                   "only until the program ends\n";
      data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(context_, "initialize-notification-permissions", G_CALLBACK(on_init_notifications), nullptr);
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    ServiceAddresses addresses = service_addresses();
    nlohmann::json config = {{"brokerUrl", addresses.broker_url}, {"siteOrigin", addresses.site_origin}};
    init_script_ = shell_file("page_init.js") + "(" + config.dump() + ");";
    return {};
  }

  Status create_window(const WindowConfig& wc) {
    auto w = std::make_unique<GtkWebWindow>(*this, wc.label);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window_ = win;
    gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(win), wc.resizable);
    if (wc.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                                nullptr)) {
      g_object_unref(content);
      return fail("the web view's message handler cannot be registered");
    }
    g_signal_connect(content, "script-message-with-reply-received::orvanel", G_CALLBACK(on_script_message),
                     w.get());
    const gchar* allow[] = {"orvanel://*/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(init_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    // Software drawing: for this page the GPU path costs about 85 MB and buys nothing visible.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(w->view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view_, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(w->view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(w->view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view_));
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), w.get());
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_event), w.get());
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_event), w.get());

    std::string uri = std::string(kOrigin) + "/" + wc.page;
    webkit_web_view_load_uri(w->view_, uri.c_str());
    gtk_widget_show(GTK_WIDGET(w->view_));
    if (wc.visible) {
      gtk_widget_show(win);
      if (wc.focus) gtk_window_present(GTK_WINDOW(win));
    }
    windows_.push_back(std::move(w));
    return {};
  }

  // ORVANEL_BRIDGE_TRACE: start-up stages and the first bridge call on standard error, for the benchmark.
  void stage(const char* name) const {
    if (trace_) std::cerr << "bridge: stage " << name << " at " << g_get_monotonic_time() << " us\n";
  }

  void window_event(GtkWebWindow& w, WindowEvent& event) {
    if (parts_.on_window_event) parts_.on_window_event(w, event);
  }

  void handle_message(GtkWebWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    Responder responder([pending](bool ok, std::string json) {
      run_on_main([pending, ok, json = std::move(json)] { pending->send(ok, json); });
    });
    // Commands are for the program's own page only; the view never shows another, but check the sender.
    const char* uri = webkit_web_view_get_uri(w.view_);
    if (uri == nullptr || !g_str_has_prefix(uri, "orvanel://")) {
      responder.reject_text("Commands are accepted only from the program's own page");
      return;
    }
    char* text = jsc_value_to_json(value, 0);
    if (text) replace_lone_surrogate_escapes(std::span<char>(text, std::strlen(text)));
    nlohmann::json message = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      responder.reject_text("invalid command call: expected an object with a command name");
      return;
    }
    Invocation call{message["cmd"].get<std::string>(), nlohmann::json::object(), false, std::move(responder)};
    if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
    if (auto bytes = message.find("bytes"); bytes != message.end()) call.bytes_payload = bytes->is_boolean() && bytes->get<bool>();
    if (trace_ && !traced_) {
      traced_ = true;
      std::cerr << "bridge: first call " << call.name << " at " << g_get_monotonic_time() << " us\n";
    }
    dispatch(w, call);
  }

  void dispatch(GtkWebWindow& w, Invocation& call) {
    if (call.name.rfind("plugin:", 0) == 0 && handle_plugin(w, call)) return;
    if (parts_.invoke && parts_.invoke(*this, call)) return;
    call.responder.reject_text("Command " + call.name + " not found");
  }

  bool handle_plugin(GtkWebWindow& w, Invocation& call) {
    const std::string& name = call.name;
    if (autostart_ && name.rfind("plugin:autostart|", 0) == 0) {
      if (name == "plugin:autostart|is_enabled") {
        auto on = autostart_->is_enabled();
        on ? call.responder.resolve(*on ? "true" : "false") : call.responder.reject_text(on.error());
        return true;
      }
      Status done;
      if (name == "plugin:autostart|enable") {
        done = autostart_->enable();
      } else if (name == "plugin:autostart|disable") {
        done = autostart_->disable();
      } else {
        return false;
      }
      done ? call.responder.resolve("null") : call.responder.reject_text(done.error());
      return true;
    }
    if (parts_.opener && name == "plugin:opener|open_url") {
      auto url = call.args.is_object() ? call.args.find("url") : call.args.end();
      if (!call.args.is_object() || url == call.args.end() || !url->is_string()) {
        call.responder.reject_text("invalid args `url` for command `open_url`: expected a string");
        return true;
      }
      auto opened = open_url(url->get<std::string>());
      opened ? call.responder.resolve("null") : call.responder.reject_text(opened.error());
      return true;
    }
    if (name == "plugin:window|start_dragging") {
      begin_drag(w);
      call.responder.resolve("null");
      return true;
    }
    return false;
  }

  static void begin_drag(GtkWebWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window_), 1, x, y, GDK_CURRENT_TIME);
  }

  // Signal handlers

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
    std::string path = decoded ? decoded : "";
    g_free(decoded);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    auto file = console_file(path);
    if (!file) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(*file));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, mime_type_for(path).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    w->shell_.handle_message(*w, value, reply);
    return TRUE;
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    w->shell_.window_event(*w, event);
    if (event.close_prevented) return TRUE;
    // Not prevented: the window goes, and with the last window the program.
    GtkShell& shell = w->shell_;
    WindowEvent destroyed{WindowEvent::Kind::Destroyed};
    shell.window_event(*w, destroyed);
    gtk_widget_destroy(w->window_);
    std::erase_if(shell.windows_, [w](const auto& p) { return p.get() == w; });
    if (shell.windows_.empty()) shell.exit(0);
    return TRUE;
  }

  static gboolean on_focus_event(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    WindowEvent event{focus->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
    w->shell_.window_event(*w, event);
    return FALSE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    bool own = target.rfind("orvanel://", 0) == 0 || target.rfind("about:", 0) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
    // The console must stay in the window (it holds the broker link), and no page of another origin may
    // reach the bridge: other addresses go to the desktop's default handler.
    webkit_policy_decision_ignore(decision);
    hand_to_desktop(action);
    return TRUE;
  }

  // window.open(): no second window; the address goes to the desktop's default handler.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    hand_to_desktop(action);
    return nullptr;
  }

  // Only on a user's action, and only for the schemes a link may hand over.
  static void hand_to_desktop(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !webkit_navigation_action_is_user_gesture(action) || !is_external_link_scheme(uri)) return;
    if (auto opened = open_with_default_handler(uri); !opened) std::cerr << opened.error() << "\n";
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The page is the program's own: it may show notifications, and asks for nothing else.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_init_notifications(WebKitWebContext* context, gpointer) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kOrigin);
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // The console holds the broker link: bring it back rather than leave an empty window.
    std::cerr << "The console's web process ended ("
              << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated")
              << "); reloading it\n";
    webkit_web_view_reload(view);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    return self->windows_.empty() ? nullptr : self->windows_.front()->view_;
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanel-id"));
    if (self->tray_options_.on_menu_event) self->tray_options_.on_menu_event(*self, MenuEvent{id ? id : ""});
  }

  static gboolean on_tray_button(GtkStatusIcon* icon, GdkEventButton* button, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    TrayIconEvent event;
    event.x = button->x_root;
    event.y = button->y_root;
    event.id = self->config_.identifier;
    switch (button->button) {
      case 1: event.button = TrayIconEvent::Button::Left; break;
      case 2: event.button = TrayIconEvent::Button::Middle; break;
      case 3: event.button = TrayIconEvent::Button::Right; break;
      default: return FALSE;
    }
    if (button->type == GDK_BUTTON_PRESS) {
      event.kind = TrayIconEvent::Kind::Click;
      event.state = TrayIconEvent::ButtonState::Down;
    } else if (button->type == GDK_2BUTTON_PRESS) {
      event.kind = TrayIconEvent::Kind::DoubleClick;
    } else if (button->type == GDK_BUTTON_RELEASE) {
      event.kind = TrayIconEvent::Kind::Click;
      event.state = TrayIconEvent::ButtonState::Up;
    } else {
      return TRUE;
    }
    if (self->tray_options_.on_icon_event) self->tray_options_.on_icon_event(*self, event);
    // The tray's own behaviour: a left or right release opens the menu.
    if (button->type == GDK_BUTTON_RELEASE && button->button != 2 && self->tray_menu_) {
      gtk_menu_popup(GTK_MENU(self->tray_menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                     button->button, button->time);
    }
    return TRUE;
  }

  ShellConfig config_;
  ShellBuilder::Parts parts_;
  std::optional<Autostart> autostart_;
  std::unique_ptr<SingleInstance> single_instance_;
  bool automation_ = false;
  bool trace_ = false;
  bool traced_ = false;
  WebKitWebContext* context_ = nullptr;
  std::string init_script_;
  std::vector<std::unique_ptr<GtkWebWindow>> windows_;
  GtkStatusIcon* tray_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  TrayIconOptions tray_options_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace

Result<std::unique_ptr<Shell>> ShellBuilder::build(ShellConfig config) {
  auto shell = std::make_unique<GtkShell>(std::move(config), parts_);
  if (auto started = shell->start_services(); !started) return started.failure();
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace orvanel::platform::gui

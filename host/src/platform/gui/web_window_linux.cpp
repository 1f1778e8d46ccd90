// A GTK window with its web view: building it, its signals, the page's messages and their replies.
#include "platform/gui/web_window_linux.hpp"

#include <iostream>

#include "platform/gui/opener.hpp"
#include "platform/gui/uri_scheme_linux.hpp"
#include "platform/gui/x11_time.hpp"
#include "platform/tasks.hpp"

namespace orvanel::platform::gui {
namespace {

constexpr const char* kMessageHandler = "orvanel";
constexpr const char* kPieceHandler = "orvanelPiece";  // long texts sent ahead of their calls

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

  void send(const std::string& text) const {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Only on a user's action, and only for the schemes a link may hand over.
void hand_to_desktop(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !webkit_navigation_action_is_user_gesture(action) || !is_external_link_scheme(uri)) return;
  if (auto opened = open_with_default_handler(uri); !opened) std::cerr << opened.error() << "\n";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool own = is_own_page(uri) || target.rfind("about:", 0) == 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
  // The console must stay in the window (it holds the broker link), and no page of another origin may
  // reach the bridge: other addresses go to the desktop's default handler.
  webkit_policy_decision_ignore(decision);
  hand_to_desktop(action);
  return TRUE;
}

// window.open(): no second window; the address goes to the desktop's default handler.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  hand_to_desktop(action);
  return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page is the program's own: it may show notifications, and asks for nothing else.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // The console holds the broker link: bring it back rather than leave an empty window.
  std::cerr << "The console's web process ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated")
            << "); reloading it\n";
  webkit_web_view_reload(view);
}

}  // namespace

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(const WindowConfig& wc, const WebContext& context,
                                                           bool automation, Hooks hooks) {
  std::unique_ptr<GtkWebWindow> w(new GtkWebWindow(wc.label, std::move(hooks)));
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
  if (auto made = w->make_view(context, automation); !made) return made.failure();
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
  return w;
}

Status GtkWebWindow::make_view(const WebContext& context, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr)) {
    g_object_unref(content);
    return fail("the web view's message handler cannot be registered");
  }
  g_signal_connect(content, "script-message-with-reply-received::orvanel", G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content, kPieceHandler)) {
    g_object_unref(content);
    return fail("the web view's message handler cannot be registered");
  }
  g_signal_connect(content, "script-message-received::orvanelPiece", G_CALLBACK(on_text_piece), this);
  const gchar* allow[] = {"orvanel://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(context.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  // Software drawing: for this page the GPU path costs about 85 MB and buys nothing visible.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.context, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  return {};
}

Status GtkWebWindow::show() {
  gtk_widget_show(window_);
  return {};
}

Status GtkWebWindow::hide() {
  gtk_widget_hide(window_);
  return {};
}

Status GtkWebWindow::set_focus() {
  // Window managers that prevent focus stealing want the time of the user's action: the current
  // event's (a tray click), else the X server's (a second start).
  guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) time = x11_server_time(gtk_widget_get_window(window_));
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  return {};
}

Status GtkWebWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {};
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

void GtkWebWindow::destroy() { gtk_widget_destroy(window_); }

gboolean GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  PageMessage message{is_own_page(webkit_web_view_get_uri(w->view_)),
                      [w, value] { return read_page_call(value, w->pending_texts_); },
                      [pending](std::string text) {
                        run_on_main([pending, text = std::move(text)] { pending->send(text); });
                      }};
  if (w->hooks_.on_message) w->hooks_.on_message(*w, std::move(message));
  return TRUE;
}

void GtkWebWindow::on_text_piece(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  if (!is_own_page(webkit_web_view_get_uri(w->view_))) return;
  add_text_piece(webkit_javascript_result_get_js_value(result), w->pending_texts_);
}

// A page that goes away mid-call leaves its pieces behind, and the next one numbers its texts afresh.
void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkWebWindow*>(data)->pending_texts_.clear();
}

gboolean GtkWebWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (w->hooks_.on_event) w->hooks_.on_event(*w, event);
  if (event.close_prevented) return TRUE;
  // Not prevented: the window goes, and with the last window the program.
  WindowEvent destroyed{WindowEvent::Kind::Destroyed};
  if (w->hooks_.on_event) w->hooks_.on_event(*w, destroyed);
  if (w->hooks_.on_closed) w->hooks_.on_closed(*w);  // w is gone after this
  return TRUE;
}

gboolean GtkWebWindow::on_focus_event(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  WindowEvent event{focus->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  if (w->hooks_.on_event) w->hooks_.on_event(*w, event);
  return FALSE;
}

}  // namespace orvanel::platform::gui

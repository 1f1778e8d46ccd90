// The floor for the start-up benchmark: the least a WebKitGTK window needs to show the console and answer
// its first bridge call. It serves the same compiled-in page with the same page script, and answers every
// call at once without a command table, stored state, tray or single-instance service.
//
//   orvanel_startup_floor [never|always]   (the web view's hardware acceleration policy; default never)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

// Registers the compiled-in resource bundle that resource_text and on_scheme look up. main calls
// it right after gtk_init, before any lookup.
extern "C" void orvanel_register_resource(void);

namespace {

// Only the first bridge call prints its time, as the end mark of start-up. The handler runs on the
// GTK main loop, so a plain flag suffices.
bool g_first = true;

// Yields an empty string when the path is not among the registered resources.
std::string resource_text(const std::string& path) {
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return "";
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data, size);
  g_bytes_unref(bytes);
  return out;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/") path = "/index.html";
  GBytes* bytes = g_resources_lookup_data(("/com/orvanel/console" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                          nullptr);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The type is chosen by suffix: app.js gets text/javascript, and any unlisted suffix gets
  // application/octet-stream.
  const char* mime = g_str_has_suffix(path.c_str(), ".html")    ? "text/html"
                     : g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css")   ? "text/css"
                     : g_str_has_suffix(path.c_str(), ".png")   ? "image/png"
                     : g_str_has_suffix(path.c_str(), ".woff2") ? "font/woff2"
                                                                 : "application/octet-stream";
  // The memory stream keeps its own reference to the bytes, so dropping this function's references
  // after finishing the request leaves the data alive for WebKit.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers each call at once, by its cmd alone. get_settings gets empty settings, list_printers and
// get_print_logs get an empty list, and anything else gets null. The time is in microseconds of
// GLib's monotonic clock.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (g_first) {
    g_first = false;
    std::fprintf(stderr, "bridge: first call at %lld us\n", static_cast<long long>(g_get_monotonic_time()));
  }
  JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
  char* name = jsc_value_to_string(cmd);
  const char* answer = std::strcmp(name, "get_settings") == 0
                           ? "{\"ok\":{\"selected_printers\":[],\"broker_url\":\"\",\"broker_client_id\":\"\","
                             "\"socket_token\":\"\",\"enable_notifications\":false}}"
                       : std::strcmp(name, "list_printers") == 0 || std::strcmp(name, "get_print_logs") == 0
                           ? "{\"ok\":[]}"
                           : "{\"ok\":null}";
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  g_free(name);
  g_object_unref(cmd);
  // Returning TRUE tells WebKit the reply has been given.
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // No argument, or any argument other than "always", gives the never policy.
  bool always = argc > 1 && std::strcmp(argv[1], "always") == 0;
  gtk_init(nullptr, nullptr);
  orvanel_register_resource();

  // A plain window keeps its page storage, as the program does.
  WebKitWebContext* context = webkit_web_context_new();
  // The scheme is registered on the context before the view exists, so the first load already
  // finds it.
  webkit_web_context_register_uri_scheme(context, "orvanel", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvanel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvanel");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler name must match the signal's detail below and the name the page script posts to.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvanel", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::orvanel", G_CALLBACK(on_message), nullptr);
  // Appends a call with an object of empty brokerUrl and siteOrigin to the resource text. If the
  // resource is absent, only that call is left.
  std::string script =
      resource_text("/com/orvanel/shell/page_init.js") + "({\"brokerUrl\":\"\",\"siteOrigin\":\"\"});";
  // Injected into the top frame at document start, so it runs before the page's own scripts.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, always ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The load starts before the window shows. gtk_main then runs until the window is destroyed,
  // which quits the loop.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvanel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// The shared WebKit web context and its automation hook-up.
#include "platform/gui/web_context_linux.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/gui/assets.hpp"
#include "platform/gui/uri_scheme_linux.hpp"
#include "platform/paths.hpp"
#include "platform/service_config.hpp"

namespace orvanel::platform::gui {
namespace {

// What a WebDriver session needs: the program's name, and the view it drives.
struct Automation {
  // The name a WebDriver session is told the application has.
  std::string product_name;
  // Called each time a session asks for a view.
  std::function<WebKitWebView*()> view;
};

// Answers a session's `create-web-view` request with whatever the automation_view callback
// returns.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->view();
}

// Runs for each session started on the context, and connects that session to the same Automation
// data as the context.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), automation);
}

// Grants notifications to the program's own origin up front and denies none explicitly, so its
// pages need no prompt.
void on_init_notifications(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kOrigin);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

// Keeps data under the user data folder and cache under the user cache folder, each in "orvanel".
// With no data folder, nothing outlives the process.
WebKitWebsiteDataManager* console_storage() {
  if (auto base = user_data_dir()) {
    std::string dir = *base + "/orvanel";
    std::string cache = std::string(g_get_user_cache_dir()) + "/orvanel";
    return webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }
  std::cerr << "No data folder (neither XDG_DATA_HOME nor HOME is set): the console's storage lasts "
               "only until the program ends\n";
  return webkit_website_data_manager_new_ephemeral();
}

}  // namespace

WebContext make_web_context(const std::string& product_name, std::function<WebKitWebView*()> automation_view) {
  WebContext made;
  WebKitWebsiteDataManager* data = console_storage();
  made.context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps the data manager, so the local reference is released.
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(made.context, kScheme, serve_console_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(made.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Marks the scheme as a secure context and allows cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(made.context, "initialize-notification-permissions", G_CALLBACK(on_init_notifications), nullptr);
  if (automation_view) {
    webkit_web_context_set_automation_allowed(made.context, TRUE);
    // One Automation is allocated per context and deleted by the destroy notify when this handler
    // is disconnected.
    g_signal_connect_data(made.context, "automation-started", G_CALLBACK(on_automation_started),
                          new Automation{product_name, std::move(automation_view)},
                          [](gpointer p, GClosure*) { delete static_cast<Automation*>(p); }, G_CONNECT_DEFAULT);
  }
  ServiceAddresses addresses = service_addresses();
  nlohmann::json config = {{"brokerUrl", addresses.broker_url}, {"siteOrigin", addresses.site_origin}};
  // The `page_init.js` text is called with the config. If the file holds "(c)=>{...}", the script
  // is "(c)=>{...}({"brokerUrl":...,"siteOrigin":...});", so the file must be an expression that
  // can be called.
  made.init_script = shell_file("page_init.js") + "(" + config.dump() + ");";
  return made;
}

}  // namespace orvanel::platform::gui

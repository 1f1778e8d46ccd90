// The WebKit web context all the shell's views share: the console's storage folders, the program's own
// scheme, the notification permission, automation, and the script each page runs first. Private to the GTK
// backend.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace orvanel::platform::gui {

struct WebContext {
  WebKitWebContext* context = nullptr;
  std::string init_script;  // the shell's page script, given the service's addresses
};

// automation_view answers the view a WebDriver session drives; none: automation stays off.
WebContext make_web_context(const std::string& product_name, std::function<WebKitWebView*()> automation_view);

}  // namespace orvanel::platform::gui

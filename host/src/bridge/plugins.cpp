// The `plugin:` commands: their names, when the shell offers them, their arguments and replies.
#include "bridge/plugins.hpp"

#include <string_view>

#include "bridge/command_args.hpp"

namespace orvanel::bridge {
namespace {

using platform::gui::AppHandle;
using platform::gui::Window;

// One table row. offered says whether the shell provides the command right now, and body runs it,
// giving reply JSON text or a failure.
struct Plugin {
  std::string_view name;
  bool (*offered)(const AppHandle&);
  Result<std::string> (*body)(AppHandle&, Window&, CommandArgs&);
};

bool with_autostart(const AppHandle& app) { return app.autostart() != nullptr; }
bool with_opener(const AppHandle& app) { return app.opener_registered(); }
bool always(const AppHandle&) { return true; }

// Commands that succeed with no value reply with JSON null.
Result<std::string> null_or(const Status& done) {
  if (!done) return done.failure();
  return std::string("null");
}

// Names are compared whole with the call's name, so "plugin:opener|open_url" matches only itself.
const Plugin kPlugins[] = {
    {"plugin:autostart|is_enabled", with_autostart,
     [](AppHandle& app, Window&, CommandArgs&) -> Result<std::string> {
       // is_enabled can fail, and its failure becomes the reply's rejection rather than false.
       auto on = app.autostart()->is_enabled();
       if (!on) return on.failure();
       return std::string(*on ? "true" : "false");
     }},
    {"plugin:autostart|enable", with_autostart,
     [](AppHandle& app, Window&, CommandArgs&) { return null_or(app.autostart()->enable()); }},
    {"plugin:autostart|disable", with_autostart,
     [](AppHandle& app, Window&, CommandArgs&) { return null_or(app.autostart()->disable()); }},
    {"plugin:opener|open_url", with_opener,
     [](AppHandle& app, Window&, CommandArgs& args) {
       auto url = args.required_text("url");
       if (!url) return Result<std::string>(url.failure());
       return null_or(app.open_url(*url));
     }},
    {"plugin:window|start_dragging", always,
     [](AppHandle&, Window& window, CommandArgs&) { return null_or(window.start_dragging()); }},
};

}  // namespace

bool dispatch_plugin(AppHandle& app, Window& window, Invocation& call) {
  for (const auto& plugin : kPlugins) {
    // When a name matches but its feature is not offered, the loop goes on and false is returned,
    // so the bridge then tries the command table.
    if (plugin.name != call.name || !plugin.offered(app)) continue;
    // Argument errors name the command after the plugin's name, as the page's call knows it: `open_url`.
    CommandArgs args(plugin.name.substr(plugin.name.find('|') + 1), call.args, call.bytes_payload);
    auto reply = plugin.body(app, window, args);
    // A failure is rejected as a JSON string holding its message, while success text is resolved
    // as it stands.
    reply ? call.responder.resolve(std::move(*reply)) : call.responder.reject_text(reply.error());
    return true;
  }
  return false;
}

}  // namespace orvanel::bridge

// The message checks and the routing of one page call.
#include "bridge/bridge.hpp"

#include "bridge/plugins.hpp"

namespace orvanel::bridge {

Bridge::Bridge(CommandHandler commands) : commands_(std::move(commands)) {}

void Bridge::operator()(platform::gui::AppHandle& app, platform::gui::Window& window,
                        platform::gui::PageMessage message) const {
  Responder responder([reply = std::move(message.reply)](bool ok, std::string json) {
    if (reply) reply(reply_text(ok, json));
  });
  // Commands are for the program's own page only; the view never shows another, but check the sender.
  if (!message.own_page) {
    responder.reject_text("Commands are accepted only from the program's own page");
    return;
  }
  nlohmann::json body = message.read ? message.read() : nlohmann::json();
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
    responder.reject_text("invalid command call: expected an object with a command name");
    return;
  }
  Invocation call{body["cmd"].get<std::string>(), nlohmann::json::object(), false, std::move(responder)};
  if (auto args = body.find("args"); args != body.end()) call.args = std::move(*args);
  if (auto bytes = body.find("bytes"); bytes != body.end()) call.bytes_payload = bytes->is_boolean() && bytes->get<bool>();
  if (call.name.rfind("plugin:", 0) == 0 && dispatch_plugin(app, window, call)) return;
  if (commands_ && commands_(app, call)) return;
  call.responder.reject_text("Command " + call.name + " not found");
}

}  // namespace orvanel::bridge

// The window shell's own commands, which the page reaches by `plugin:` names: start with the system and
// the URL opener (each only when start-up registered it), and moving the window.
#pragma once

#include "bridge/call.hpp"
#include "platform/gui/shell.hpp"

namespace orvanel::bridge {

// Answers false, running nothing, for a name the shell does not offer (compared whole, byte for byte);
// else answers the call and true. window is the one whose page called.
bool dispatch_plugin(platform::gui::AppHandle& app, platform::gui::Window& window, Invocation& call);

}  // namespace orvanel::bridge

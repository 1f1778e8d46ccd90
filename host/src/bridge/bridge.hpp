// The page-to-host bridge: checks each message the page posts, routes `plugin:` names to the shell's own
// commands and every other name to the command table, and answers a name that nobody holds.
#pragma once

#include "bridge/call.hpp"
#include "platform/gui/shell.hpp"

namespace orvanel::bridge {

class Bridge {
 public:
  explicit Bridge(CommandHandler commands);

  // A message the shell hands over (its PageMessageHandler). It is answered exactly once: by the command
  // that takes it, maybe later from a task's thread, or here with the bridge's own error text.
  void operator()(platform::gui::AppHandle& app, platform::gui::Window& window,
                  platform::gui::PageMessage message) const;

 private:
  CommandHandler commands_;
};

}  // namespace orvanel::bridge

// The command table: every command the console may call by name, its arguments, whether it runs inside
// the call (sync, on the main thread) or as a task (a thread of its own), and its reply.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.hpp"
#include "lib/command_args.hpp"
#include "platform/gui/shell.hpp"
#include "platform/result.hpp"
#include "printers/spooler.hpp"
#include "storage/state_store.hpp"

namespace orvanel::lib {

struct CommandContext {
  platform::gui::AppHandle& app;                   // injected: keys `app` and `appHandle`
  std::shared_ptr<storage::AppStateWrapper> state;  // injected: key `state`
  std::shared_ptr<printers::Spooler> spooler;       // every printer listed or printed on goes through it
};

enum class Runs { Sync, Task };

// A body reads its arguments in table order and answers compact JSON text or an error text. The arguments
// are the call's own: a body may take texts out of them.
using CommandBody = Result<std::string> (*)(const CommandContext&, CommandArgs&);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandBody body;
};

const std::vector<CommandEntry>& command_table();

// Answers false, running nothing, for a name the table does not hold (compared whole, byte for byte);
// else answers the call through its responder (a task does so later, from its own thread) and true.
bool dispatch_command(const CommandContext& context, bridge::Invocation& call);

}  // namespace orvanel::lib

// The command table: every command the console may call by name, its arguments, whether it runs inside
// the call (sync, on the main thread) or as a task (a thread of its own), and its reply.
#pragma once

#include <memory>
#include <string>
#include <functional>
#include <string_view>
#include <variant>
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

// Split: the change is made inside the call, on the main thread, so that the next call already sees it;
// a wait on another party that may follow (the credential store) runs as a task, which answers.
enum class Runs { Sync, Task, Split };

// A body reads its arguments in table order and answers compact JSON text or an error text. The arguments
// are the call's own: a body may take texts out of them.
using CommandBody = Result<std::string> (*)(const CommandContext&, CommandArgs&);

// What a split body answers inside the call: the reply, or the rest of its work, whose result is the reply.
using RestOfCommand = std::function<Result<std::string>()>;
using SplitBody = Result<std::variant<std::string, RestOfCommand>> (*)(const CommandContext&, CommandArgs&);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandBody body;         // Sync and Task
  SplitBody split = nullptr;  // Split
};

const std::vector<CommandEntry>& command_table();

// Answers false, running nothing, for a name the table does not hold (compared whole, byte for byte);
// else answers the call through its responder (a task does so later, from its own thread) and true.
bool dispatch_command(const CommandContext& context, bridge::Invocation& call);

}  // namespace orvanel::lib

// The command table: its twelve bodies and the dispatch that runs each inside the call or as a task.
#include "lib/commands.hpp"

#include "lib/json_text.hpp"
#include "lib/login.hpp"
#include "lib/print_job.hpp"
#include "lib/printer_info.hpp"
#include "lib/sso_listener.hpp"
#include "platform/paths.hpp"
#include "platform/service_config.hpp"
#include "platform/tasks.hpp"
#include "printers/printers.hpp"
#include "storage/records.hpp"

namespace orvanel::lib {
namespace {

using storage::AppState;

// Answers the JSON null text once the shell has opened the url; when required_text fails, nothing
// is opened.
Result<std::string> open_url(const CommandContext& ctx, CommandArgs& args) {
  auto url = args.required_text("url");
  if (!url) return url.failure();
  if (auto opened = ctx.app.open_url(*url); !opened) return opened.failure();
  return std::string("null");
}

// The payload is read as a LoginPayload first, so a malformed one fails with the key's error text
// before any network traffic; the sign-in itself runs on the task thread the table gives this
// command.
Result<std::string> login_user(const CommandContext&, CommandArgs& args) {
  auto value = args.member("payload");
  if (!value) return value.failure();
  auto payload = login_payload_from_value(**value);
  if (!payload) return args.key_error("payload", payload.error());
  auto response = lib::login_user(*payload);
  if (!response) return response.failure();
  return login_response_to_json(*response);
}

// Copies the settings inside with_state and serialises the copy after it returns, so the JSON is
// written from a snapshot.
Result<std::string> get_settings(const CommandContext& ctx, CommandArgs&) {
  auto copy = ctx.state->with_state([](AppState& s) { return s.settings; });
  if (!copy) return copy.failure();
  return storage::tamsel_settings_to_json(*copy);
}

// The settings are replaced inside the call. A save that keeps the token only writes the file and answers at
// once; one that replaces it waits for the credential store, at most its bound, on a task of its own.
using FirstAnswer = std::variant<std::string, RestOfCommand>;

// The token comparison and the replacement happen in one with_state call, so the token compared is
// exactly the one replaced.
Result<FirstAnswer> save_settings(const CommandContext& ctx, CommandArgs& args) {
  auto settings = settings_arg(args, "settings");
  if (!settings) return settings.failure();
  auto token_changed = ctx.state->with_state([&](AppState& s) {
    const bool changed = s.settings.socket_token != settings->socket_token;
    s.settings = std::move(*settings);
    return changed;
  });
  if (!token_changed) return token_changed.failure();
  // Example: a save that only changes the selected printers leaves socket_token equal, so the file
  // is written here and the reply is the JSON string "Settings saved"; a new token takes the task
  // branch below.
  if (!*token_changed) {
    if (auto saved = storage::save_state(*ctx.state); !saved) return saved.failure();
    return FirstAnswer(json_string("Settings saved"));
  }
  // The lambda holds its own shared_ptr to the state, so the store stays alive while the task runs
  // after this call has returned.
  return FirstAnswer(RestOfCommand([state = ctx.state]() -> Result<std::string> {
    if (auto saved = storage::save_state(*state, storage::TokenChange::yes); !saved) return saved.failure();
    return json_string("Settings saved");
  }));
}

// Each record the spooler lists becomes one PrinterInfo, in the spooler's order; an empty list
// answers [].
Result<std::string> list_printers(const CommandContext& ctx, CommandArgs&) {
  std::vector<PrinterInfo> infos;
  for (const auto& record : printers::list_system_printers(*ctx.spooler)) infos.push_back(to_printer_info(record));
  return printer_infos_to_json(infos);
}

// The four texts are taken out of the arguments in this order; the first one that fails ends the
// call before printerName is read.
Result<std::string> print_raw_job(const CommandContext& ctx, CommandArgs& args) {
  PrintJobRequest request;
  for (auto [key, field] : {std::pair{"jobId", &request.job_id}, std::pair{"title", &request.title},
                            std::pair{"contentType", &request.content_type}, std::pair{"content", &request.content}}) {
    auto text = args.take_text(key);
    if (!text) return text.failure();
    *field = std::move(*text);
  }
  // printerName may be absent; print_raw_job treats an empty name like an absent one and uses the
  // selected printers.
  auto printer = args.optional_text("printerName");
  if (!printer) return printer.failure();
  request.printer_name = std::move(*printer);
  auto entry = lib::print_raw_job(*ctx.state, *ctx.spooler, std::move(request));
  if (!entry) return entry.failure();
  return storage::print_log_to_json(*entry);
}

// All four fields are required and read in order; the entry is written only after every one has
// been read.
Result<std::string> add_log_entry(const CommandContext& ctx, CommandArgs& args) {
  auto order_number = args.required_text("orderNumber");
  if (!order_number) return order_number.failure();
  auto status = args.required_text("status");
  if (!status) return status.failure();
  auto message = args.required_text("message");
  if (!message) return message.failure();
  auto printer_name = args.required_text("printerName");
  if (!printer_name) return printer_name.failure();
  if (auto added = storage::add_log_entry(*ctx.state, *order_number, *status, *message, *printer_name); !added) {
    return added.failure();
  }
  return std::string("null");
}

Result<std::string> get_print_logs(const CommandContext& ctx, CommandArgs&) {
  auto copy = ctx.state->with_state([](AppState& s) { return s.print_logs; });
  if (!copy) return copy.failure();
  return storage::print_logs_to_json(*copy);
}

// The log is emptied in memory before the save, so if the save fails the call is rejected while
// the in-memory log stays empty.
Result<std::string> clear_print_logs(const CommandContext& ctx, CommandArgs&) {
  auto cleared = ctx.state->with_state([](AppState& s) {
    s.print_logs.clear();
    return true;
  });
  if (!cleared) return cleared.failure();
  if (auto saved = storage::save_state(*ctx.state); !saved) return saved.failure();
  return std::string("null");
}

// Answers the configured broker address as a JSON string, with no network access.
Result<std::string> fetch_broker_url(const CommandContext&, CommandArgs&) {
  return json_string(platform::service_addresses().broker_url);
}

// The callback captures the app handle by reference and emits sso_login_success when the listener
// reports a payload; the reply is the port as a bare JSON number.
Result<std::string> start_sso_server(const CommandContext& ctx, CommandArgs&) {
  platform::gui::AppHandle& app = ctx.app;
  auto port = lib::start_sso_server(
      [&app](const SsoLoginPayload& payload) { app.emit("sso_login_success", sso_login_payload_to_json(payload)); });
  if (!port) return port.failure();
  return std::to_string(*port);
}

Result<std::string> get_computer_name(const CommandContext&, CommandArgs&) {
  // Windows always sets COMPUTERNAME; here the kernel's host name is the usual answer.
  return json_string(platform::computer_name().value_or("Unknown Computer"));
}

// Turns a body's result into the call's one answer: resolve with the JSON text, or reject with the
// error text.
void answer(bridge::Responder& responder, const Result<std::string>& reply) {
  if (reply) {
    responder.resolve(*reply);
  } else {
    responder.reject_text(reply.error());
  }
}

// Only a failure to start is answered here; a started task answers later through its own
// responder. Example: for print_raw_job the rejection begins "Failed to start the task for
// print_raw_job: " followed by the spawn error.
void start_task(bridge::Responder& responder, const std::string& name, std::function<void()> fn) {
  if (auto started = platform::spawn_task(std::move(fn)); !started) {
    responder.reject_text("Failed to start the task for " + name + ": " + started.error());
  }
}

}  // namespace

// Built once on first use; save_settings is the only entry that fills split instead of body.
const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table{
      {"open_url", Runs::Sync, open_url},
      {"login_user", Runs::Task, login_user},
      {"get_settings", Runs::Sync, get_settings},
      {"save_settings", Runs::Split, nullptr, save_settings},
      {"list_printers", Runs::Sync, list_printers},
      {"print_raw_job", Runs::Task, print_raw_job},
      {"add_log_entry", Runs::Sync, add_log_entry},
      {"get_print_logs", Runs::Sync, get_print_logs},
      {"clear_print_logs", Runs::Sync, clear_print_logs},
      {"fetch_broker_url", Runs::Sync, fetch_broker_url},
      {"start_sso_server", Runs::Task, start_sso_server},
      {"get_computer_name", Runs::Sync, get_computer_name},
  };
  return table;
}

bool dispatch_command(const CommandContext& context, bridge::Invocation& call) {
  const CommandEntry* entry = nullptr;
  // A linear scan in table order; the first entry whose name equals the call's name is used.
  for (const auto& e : command_table()) {
    if (e.name == call.name) {
      entry = &e;
      break;
    }
  }
  if (!entry) return false;
  // Sync: the body runs and the call is answered before dispatch_command returns, on the caller's
  // thread.
  if (entry->runs == Runs::Sync) {
    CommandArgs args(call.name, call.args, call.bytes_payload);
    answer(call.responder, entry->body(context, args));
    return true;
  }
  if (entry->runs == Runs::Split) {
    CommandArgs args(call.name, call.args, call.bytes_payload);
    // Split: the first part runs here; an error rejects, a string resolves at once, and a
    // RestOfCommand is moved into a task that answers later.
    auto first = entry->split(context, args);
    if (!first) {
      call.responder.reject_text(first.error());
    } else if (auto* reply = std::get_if<std::string>(&*first)) {
      call.responder.resolve(*reply);
    } else {
      // The task gets its own copy of the responder, because the call is not moved on this path.
      start_task(call.responder, call.name, [rest = std::get<RestOfCommand>(std::move(*first)), responder = call.responder]() mutable {
        answer(responder, rest());
      });
    }
    return true;
  }
  // The task owns its call, moved rather than copied (a job's content can be large); nobody waits for it
  // or keeps its handle. The responder's copy shares the call's one answer.
  bridge::Responder responder = call.responder;
  // The name and the responder are copied before call is moved into the lambda, so start_task can
  // still reject the call if the spawn fails.
  const std::string name = call.name;
  start_task(responder, name, [context, call = std::move(call), body = entry->body]() mutable {
    CommandArgs args(call.name, call.args, call.bytes_payload);
    // The arguments are built inside the task from the moved call, so the body reads them on the
    // task's thread.
    answer(call.responder, body(context, args));
  });
  return true;
}

}  // namespace orvanel::lib

// The application state's lock, its load and save (the credential store first, then the file), and the
// print log's append.
#include "storage/state_store.hpp"

#include <cstdlib>
#include <iostream>

#include "platform/clock.hpp"
#include "platform/fd_io.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "platform/utf8.hpp"
#include "storage/file_replace.hpp"

namespace orvanel::storage {
namespace {

// The file's text, which must be UTF-8.
Result<std::string> read_state_text(const std::string& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return text;
  if (!platform::valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// The state as the file gives it; the default state when it is absent or cannot be used.
std::unique_ptr<AppStateWrapper> read_state_file(const std::string& path) {
  if (!platform::path_exists(path)) return std::make_unique<AppStateWrapper>(AppState{});
  auto text = read_state_text(path);
  if (!text) {
    std::cerr << "Error reading settings: " << text.error() << '\n';
    return std::make_unique<AppStateWrapper>(AppState{});
  }
  auto parsed = app_state_from_json(*text);
  if (!parsed) {
    std::cerr << "Error parsing settings: " << parsed.error() << '\n';
    return std::make_unique<AppStateWrapper>(AppState{});
  }
  AppState state = std::move(parsed).value();
  // A token still in the file (written before it moved to the credential store) wins; it leaves the file
  // once the store has taken it.
  if (!state.settings.socket_token.empty()) {
    return std::make_unique<AppStateWrapper>(std::move(state), TokenSource::file);
  }
  // A store that cannot be read gives the empty token, and the store is then left as it is until the token
  // changes: an unreadable token is not a missing one.
  auto stored = platform::read_broker_token();
  if (stored && stored->has_value()) state.settings.socket_token = **stored;
  return std::make_unique<AppStateWrapper>(std::move(state));
}

}  // namespace

AppStateWrapper::AppStateWrapper(AppState state, TokenSource source) : state_(std::move(state)) {
  if (source == TokenSource::store) {
    token_.stored = state_.settings.socket_token;
  } else {
    token_.in_file = state_.settings.socket_token;
  }
}

void out_of_memory() noexcept {
  platform::write_standard_error("Out of memory: the program ends\n");  // no allocation on the way out
  std::abort();
}

std::string settings_path() { return platform::state_dir() + "/settings.json"; }

std::unique_ptr<AppStateWrapper> load_state() { return read_state_file(settings_path()); }

// One write of the whole state: the credential store when the token is new to it, then the file. The state
// lock is held only to read the state, never across the store's call or the file's write.
Status write_whole_state(AppStateWrapper& state) {
  AppStateWrapper::TokenRecord& record = state.token_;
  auto token = state.with_state([](AppState& s) { return s.settings.socket_token; });
  if (!token) return token.failure();
  // The store hears only of a token it has not seen in this run: an unchanged token never waits for it, and a
  // store that is missing, locked or gone costs no save its file.
  if (record.stored != *token && record.refused != *token) {
    Status stored = token->empty() ? platform::delete_broker_token() : platform::store_broker_token(*token);
    std::lock_guard<std::mutex> refusal(state.refusal_mutex_);
    if (stored) {
      record.stored = *token;
      record.refused.reset();
    } else {
      record.refused = *token;
      record.refusal = stored.error();
    }
  }
  auto text = state.with_state([&](AppState& s) -> std::string {
    const std::string& now = s.settings.socket_token;
    // An older file's token is written back until the store holds it, and never once another replaced it.
    if (!record.in_file.empty() && (record.in_file != now || record.stored == now)) record.in_file.clear();
    return record.in_file.empty() ? app_state_to_json(s) : app_state_to_json_keeping_token(s);
  });
  if (!text) return text.failure();
  if (Status replaced = replace_file_contents(settings_path(), *text); !replaced) {
    return fail("Failed to write settings: " + replaced.error());
  }
  return {};
}

Status save_state(AppStateWrapper& state, TokenChange change) {
  Status written = state.saves_.save([&state] { return write_whole_state(state); });
  if (!written) return written;
  if (change == TokenChange::yes) {
    // Tokens change on the main thread only, so the token in memory now is the one this save's change set.
    auto token = state.with_state([](AppState& s) { return s.settings.socket_token; });
    if (!token) return token.failure();
    std::lock_guard<std::mutex> refusal(state.refusal_mutex_);
    if (state.token_.refused == *token) return fail("Failed to write settings: " + state.token_.refusal);
  }
  return {};
}

void remove_stale_save_copies() { remove_stale_copies(settings_path()); }

Status add_log_entry(AppStateWrapper& state, const std::string& order_number, const std::string& status,
                     const std::string& message, const std::string& printer_name) {
  auto appended = state.with_state([&](AppState& s) {
    PrintLog entry;
    entry.order_id = 0;
    entry.order_number = order_number;
    entry.printed_at = platform::local_timestamp();
    entry.printer_name = printer_name;
    entry.status = status;
    entry.message = message;
    append_print_log(s.print_logs, std::move(entry));
  });
  if (!appended) return appended.failure();
  return save_state(state);
}

void append_print_log(std::vector<PrintLog>& log, PrintLog entry) {
  log.push_back(std::move(entry));
  if (log.size() > MAX_PRINT_LOGS) {
    log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(MAX_PRINT_LOGS));
  }
}

}  // namespace orvanel::storage

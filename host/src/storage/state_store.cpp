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
  std::optional<std::string> stored;
  if (source == TokenSource::store) {
    stored = state_.settings.socket_token;
  } else {
    token_in_file_ = state_.settings.socket_token;
  }
  lane_ = std::make_unique<TokenLane>(
      [this] { return with_state([](AppState& s) { return s.settings.socket_token; }); },
      [](const std::string& token) {
        return token.empty() ? platform::delete_broker_token() : platform::store_broker_token(token);
      },
      std::move(stored));
  // Once the store holds an older file's token, the file lets it go at once rather than at some later save.
  lane_->after_stored([this] {
    bool in_file = false;
    {
      std::lock_guard<std::mutex> lock(in_file_mutex_);
      in_file = !token_in_file_.empty();
    }
    if (in_file) (void)save_state(*this);
  });
}

void out_of_memory() noexcept {
  platform::write_standard_error("Out of memory: the program ends\n");  // no allocation on the way out
  std::abort();
}

std::string settings_path() { return platform::state_dir() + "/settings.json"; }

std::unique_ptr<AppStateWrapper> load_state() { return read_state_file(settings_path()); }

// One write of the whole state file. The state lock is held only to read the state, never across the
// file's write; the credential store is never called here.
Status write_whole_state(AppStateWrapper& state) {
  auto text = state.with_state([&](AppState& s) -> std::string {
    const std::string& now = s.settings.socket_token;
    std::lock_guard<std::mutex> lock(state.in_file_mutex_);
    std::string& in_file = state.token_in_file_;
    // An older file's token is written back until the store holds it, and never once another replaced it.
    if (!in_file.empty() && (in_file != now || state.lane_->holds(now))) in_file.clear();
    return in_file.empty() ? app_state_to_json(s) : app_state_to_json_keeping_token(s);
  });
  if (!text) return text.failure();
  if (Status replaced = replace_file_contents(settings_path(), *text); !replaced) {
    return fail("Failed to write settings: " + replaced.error());
  }
  return {};
}

Status save_state(AppStateWrapper& state, TokenChange change) {
  // The store hears of a new token from the lane's thread; any other save only lets the lane look whether
  // the store still has to be brought in line (a call that got no answer), and goes on.
  std::uint64_t ticket = 0;
  if (change == TokenChange::yes) {
    ticket = state.lane_->changed();
  } else {
    state.lane_->nudge();
  }
  Status written = state.saves_.save([&state] { return write_whole_state(state); });
  if (!written) return written;
  if (change == TokenChange::yes) {
    if (auto stored = state.lane_->wait(ticket); !stored) return fail("Failed to write settings: " + stored.error());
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

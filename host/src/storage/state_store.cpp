#include "storage/state_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "storage/file_replace.hpp"
#include "platform/utf8.hpp"
#include "platform/os_error.hpp"

namespace orvanel::storage {
namespace {

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(platform::system_error_text(errno));
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(platform::system_error_text(err));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!platform::valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// The state as the file gives it; the default state when it is absent or cannot be used.
AppState read_state_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AppState{};
  auto text = read_whole_file(path);
  if (!text) {
    std::cerr << "Error reading settings: " << text.error() << '\n';
    return AppState{};
  }
  auto parsed = app_state_from_json(*text);
  if (!parsed) {
    std::cerr << "Error parsing settings: " << parsed.error() << '\n';
    return AppState{};
  }
  AppState state = std::move(parsed).value();
  // A token still in the file (written before it moved to the credential store) wins; it leaves the file
  // at the next save.
  if (state.settings.socket_token.empty()) {
    auto stored = platform::read_broker_token();
    if (stored && stored->has_value()) state.settings.socket_token = **stored;
  }
  return state;
}

}  // namespace

AppStateWrapper::AppStateWrapper(AppState state) : state_(std::move(state)) {}

std::string settings_path() { return platform::state_dir() + "/settings.json"; }

std::unique_ptr<AppStateWrapper> load_state() {
  return std::make_unique<AppStateWrapper>(read_state_file(settings_path()));
}

Status save_state(AppStateWrapper& state) {
  auto saved = state.with_state([](AppState& s) -> Status {
    const std::string path = settings_path();
    const std::string text = app_state_to_json(s);
    const std::string& token = s.settings.socket_token;
    Status stored = token.empty() ? platform::delete_broker_token() : platform::store_broker_token(token);
    if (!stored) return fail("Failed to write settings: " + stored.error());
    if (Status written = replace_file_contents(path, text); !written) {
      return fail("Failed to write settings: " + written.error());
    }
    return {};
  });
  if (!saved) return saved.failure();
  return std::move(saved).value();
}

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

// The one application state behind one lock, its file, and the print-log append.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"
#include "storage/records.hpp"
#include "storage/save_batch.hpp"
#include "storage/token_lane.hpp"

namespace orvanel::storage {

inline constexpr std::size_t MAX_PRINT_LOGS = 200;
inline constexpr const char* POISONED_LOCK = "poisoned lock: another task failed inside";

class AppStateWrapper;

// Whether the change before a save replaced the broker token. Only such a save waits for the credential
// store (at most its bound, so never on the main loop) and answers its refusal or its silence; every other
// save reaches the file whatever the store does, and never waits for it.
enum class TokenChange { no, yes };

Status save_state(AppStateWrapper& state, TokenChange change = TokenChange::no);

// Where the token a state starts with is kept.
enum class TokenSource {
  store,  // the credential store holds it (or nothing holds it: the empty token)
  file,   // an older state file held it; it stays in the file until the store has taken it
};

class AppStateWrapper {
 public:
  explicit AppStateWrapper(AppState state, TokenSource source = TokenSource::store);
  AppStateWrapper(const AppStateWrapper&) = delete;
  AppStateWrapper& operator=(const AppStateWrapper&) = delete;

  // Runs fn(AppState&) under the lock and answers what it returns. A poisoned lock answers
  // POISONED_LOCK without running fn. If fn throws, the lock is poisoned for good and the
  // caller gets POISONED_LOCK; running out of memory ends the process instead.
  template <class Fn>
  auto with_state(Fn&& fn) -> Result<decltype(fn(std::declval<AppState&>()))>;

  bool poisoned() const { return poisoned_.load(); }

  // The process ends: no save starts any more, and the one under way may finish within `bound` (the state
  // file is replaced whole, so one cut off leaves the last one). Answers whether none is under way.
  bool end_saves(std::chrono::milliseconds bound) { return saves_.close(bound); }

 private:
  friend Status save_state(AppStateWrapper& state, TokenChange change);
  friend Status write_whole_state(AppStateWrapper& state);

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  AppState state_;
  // Orders the file's writes so that they never interleave, and lets the saves that arrive during one share
  // the next.
  SaveBatch saves_;
  std::mutex in_file_mutex_;
  std::string token_in_file_;  // an older file's token, written back until the store holds it
  // Every call to the credential store. Last: its thread reads the state and saves, so it ends first.
  std::unique_ptr<TokenLane> lane_;
};

// Writes one line on standard error and aborts: without memory nothing can be trusted to go on.
[[noreturn]] void out_of_memory() noexcept;

template <class Fn>
auto AppStateWrapper::with_state(Fn&& fn) -> Result<decltype(fn(std::declval<AppState&>()))> {
  using R = decltype(fn(std::declval<AppState&>()));
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_.load()) return fail(POISONED_LOCK);
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<Fn>(fn)(state_);
      return {};
    } else {
      return std::forward<Fn>(fn)(state_);
    }
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (...) {
    // The state may be half changed: nobody may see or save it again in this process.
    poisoned_.store(true);
    return fail(POISONED_LOCK);
  }
}

// $XDG_CONFIG_HOME/orvanel/settings.json (else ~/.config/...; "./orvanel/settings.json" when neither can
// be had); creates the folder, and its missing parents, 0700 when missing.
std::string settings_path();
std::unique_ptr<AppStateWrapper> load_state();
Status add_log_entry(AppStateWrapper& state, const std::string& order_number, const std::string& status,
                     const std::string& message, const std::string& printer_name);

// Removes the temporary copies of the state file that saves killed mid-way left behind. Only while this
// process holds the one-agent lock of the state folder, so that no other save can be under way.
void remove_stale_save_copies();

// Appends one entry and keeps the newest MAX_PRINT_LOGS.
void append_print_log(std::vector<PrintLog>& log, PrintLog entry);

}  // namespace orvanel::storage

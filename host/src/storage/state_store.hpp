// The one application state behind one lock, its file, and the print-log append.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"
#include "storage/records.hpp"

namespace orvanel::storage {

inline constexpr std::size_t MAX_PRINT_LOGS = 200;
inline constexpr const char* POISONED_LOCK = "poisoned lock: another task failed inside";

class AppStateWrapper {
 public:
  explicit AppStateWrapper(AppState state);
  AppStateWrapper(const AppStateWrapper&) = delete;
  AppStateWrapper& operator=(const AppStateWrapper&) = delete;

  // Runs fn(AppState&) under the lock and answers what it returns. A poisoned lock answers
  // POISONED_LOCK without running fn. If fn throws, the lock is poisoned for good and the
  // caller gets POISONED_LOCK.
  template <class Fn>
  auto with_state(Fn&& fn) -> Result<decltype(fn(std::declval<AppState&>()))>;

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  AppState state_;
};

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
  } catch (...) {
    // The state may be half changed: nobody may see or save it again in this process.
    poisoned_.store(true);
    return fail(POISONED_LOCK);
  }
}

// $XDG_CONFIG_HOME/orvanel/settings.json (else ~/.config/...; "./orvanel/settings.json" when neither can
// be had); creates the folder when missing.
std::string settings_path();
std::unique_ptr<AppStateWrapper> load_state();
Status save_state(AppStateWrapper& state);
Status add_log_entry(AppStateWrapper& state, const std::string& order_number, const std::string& status,
                     const std::string& message, const std::string& printer_name);

// Appends one entry and keeps the newest MAX_PRINT_LOGS.
void append_print_log(std::vector<PrintLog>& log, PrintLog entry);

}  // namespace orvanel::storage

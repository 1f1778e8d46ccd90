// The one application state behind one lock, its file, and the print-log append.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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

  bool poisoned() const;

  // (private members are the implementer's)
};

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

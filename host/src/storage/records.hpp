// The stored records and their JSON forms: the state file (two-space layout), the command replies
// (compact) and the save_settings argument (an already parsed value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.hpp"

namespace orvanel::storage {

struct TamselSettings {
  std::vector<std::string> selected_printers;
  std::string broker_url;
  std::string broker_client_id;
  std::string socket_token;
  bool enable_notifications = false;

  bool operator==(const TamselSettings&) const = default;
};

struct PrintLog {
  std::uint64_t order_id = 0;
  std::string order_number;
  std::string printed_at;
  std::string printer_name;
  std::string status;
  std::string message;

  bool operator==(const PrintLog&) const = default;
};

struct AppState {
  TamselSettings settings;
  std::vector<PrintLog> print_logs;

  bool operator==(const AppState&) const = default;
};

// File form: the whole state file, socket_token always written empty.
std::string app_state_to_json(const AppState& state);
// The file form with socket_token as it stands: only for a token that an older file held and the credential
// store has not taken yet, which must not be lost.
std::string app_state_to_json_keeping_token(const AppState& state);
// Reads the whole state file; a failure carries the message and " at line L column C".
Result<AppState> app_state_from_json(std::string_view text);

// Reply forms (compact).
std::string tamsel_settings_to_json(const TamselSettings& settings);
std::string print_log_to_json(const PrintLog& entry);
std::string print_logs_to_json(const std::vector<PrintLog>& entries);

// The save_settings argument, already parsed.
Result<TamselSettings> tamsel_settings_from_object(const nlohmann::json& object);
Result<TamselSettings> tamsel_settings_from_array(const nlohmann::json& array);
std::optional<std::size_t> tamsel_settings_field_index(std::string_view name);

}  // namespace orvanel::storage

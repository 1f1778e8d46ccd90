// The stored records declared once for the JSON module: the state file, the replies and the save_settings
// argument all come from these declarations.
#include "storage/records.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace orvanel::storage {
namespace {

using json::Presence;

// Built once on the first call and then reused. The order of the fields here is the key order that
// is written and the element order in which an array form is read.
const json::Record<TamselSettings>& settings_record() {
  // kept_out_of_file marks socket_token: Layout::file writes it as an empty string, while the
  // other layouts write its value.
  static const auto record =
      json::Record<TamselSettings>("TamselSettings")
          .text_list("selected_printers", &TamselSettings::selected_printers, Presence::defaulted)
          .text("broker_url", &TamselSettings::broker_url, Presence::defaulted)
          .text("broker_client_id", &TamselSettings::broker_client_id, Presence::defaulted)
          .text("socket_token", &TamselSettings::socket_token, Presence::defaulted)
          .kept_out_of_file()  // the token lives in the credential store
          .boolean("enable_notifications", &TamselSettings::enable_notifications, Presence::defaulted);
  return record;
}

// In an array form, positions 0 to 5 map to order_id through message in this order.
const json::Record<PrintLog>& print_log_record() {
  static const auto record = json::Record<PrintLog>("PrintLog")
                                 .u64("order_id", &PrintLog::order_id)
                                 .text("order_number", &PrintLog::order_number)
                                 .text("printed_at", &PrintLog::printed_at)
                                 .text("printer_name", &PrintLog::printer_name)
                                 .text("status", &PrintLog::status)
                                 .text("message", &PrintLog::message);
  return record;
}

// Nests the two records above by reference to their statics, so the file holds settings first,
// then print_logs.
const json::Record<AppState>& app_state_record() {
  static const auto record = json::Record<AppState>("AppState")
                                 .record("settings", &AppState::settings, settings_record())
                                 .record_list("print_logs", &AppState::print_logs, print_log_record());
  return record;
}

}  // namespace

std::string app_state_to_json(const AppState& state) { return app_state_record().to_json(state, json::Layout::file); }

// write_whole_state picks this form only while an older file's token is still waiting for the
// credential store.
std::string app_state_to_json_keeping_token(const AppState& state) {
  return app_state_record().to_json(state, json::Layout::file_keeping);
}

Result<AppState> app_state_from_json(std::string_view text) { return app_state_record().from_text(text); }

std::string tamsel_settings_to_json(const TamselSettings& settings) { return settings_record().to_json(settings); }

std::string print_log_to_json(const PrintLog& entry) { return print_log_record().to_json(entry); }

// A JSON array of records, each one laid out as in print_log_to_json.
std::string print_logs_to_json(const std::vector<PrintLog>& entries) { return print_log_record().list_to_json(entries); }

Result<TamselSettings> tamsel_settings_from_object(const nlohmann::json& object) {
  return settings_record().from_object(object);
}

Result<TamselSettings> tamsel_settings_from_array(const nlohmann::json& array) {
  return settings_record().from_array(array);
}

// The position of a field name in the declared order above, or nothing for an unknown name.
std::optional<std::size_t> tamsel_settings_field_index(std::string_view name) {
  return settings_record().field_index(name);
}

}  // namespace orvanel::storage

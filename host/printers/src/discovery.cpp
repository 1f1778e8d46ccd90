// Printer discovery: one record per spooler entry, with the default test and the status summary.
#include <optional>
#include <string>

#include "printers/printers.hpp"
#include "printers/spooler.hpp"
#include "platform/utf8.hpp"

namespace orvanel::printers {

const std::array<StatusFlagName, 26> PRINTER_STATUS_FLAG_NAMES = {{
    {0, "ready"},
    {PRINTER_STATUS_PAUSED, "paused"},
    {PRINTER_STATUS_ERROR, "error"},
    {PRINTER_STATUS_PENDING_DELETION, "pending_deletion"},
    {PRINTER_STATUS_PAPER_JAM, "paper_jam"},
    {PRINTER_STATUS_PAPER_OUT, "paper_out"},
    {PRINTER_STATUS_MANUAL_FEED, "manual_feed"},
    {PRINTER_STATUS_PAPER_PROBLEM, "paper_problem"},
    {PRINTER_STATUS_OFFLINE, "offline"},
    {PRINTER_STATUS_IO_ACTIVE, "io_active"},
    {PRINTER_STATUS_BUSY, "busy"},
    {PRINTER_STATUS_PRINTING, "printing"},
    {PRINTER_STATUS_OUTPUT_BIN_FULL, "output_bin_full"},
    {PRINTER_STATUS_NOT_AVAILABLE, "not_available"},
    {PRINTER_STATUS_WAITING, "waiting"},
    {PRINTER_STATUS_PROCESSING, "processing"},
    {PRINTER_STATUS_INITIALIZING, "initializing"},
    {PRINTER_STATUS_WARMING_UP, "warming_up"},
    {PRINTER_STATUS_TONER_LOW, "toner_low"},
    {PRINTER_STATUS_NO_TONER, "no_toner"},
    {PRINTER_STATUS_PAGE_PUNT, "page_punt"},
    {PRINTER_STATUS_USER_INTERVENTION, "user_intervention"},
    {PRINTER_STATUS_OUT_OF_MEMORY, "out_of_memory"},
    {PRINTER_STATUS_DOOR_OPEN, "door_open"},
    {PRINTER_STATUS_SERVER_UNKNOWN, "server_unknown"},
    {PRINTER_STATUS_POWER_SAVE, "power_save"},
}};

const std::array<const char*, 5> PRINTER_STATUS_NAMES = {"Idle", "Offline", "Paused", "Printing", "Unknown"};

std::vector<std::string> status_flag_names(std::uint32_t status) {
  std::vector<std::string> names;
  for (const auto& row : PRINTER_STATUS_FLAG_NAMES) {
    if ((status & row.flag) != 0) names.emplace_back(row.name);
  }
  if (names.empty()) names.emplace_back("none");
  return names;
}

namespace {

std::string join(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  return joined;
}

// The flag groups of the condition's rules.
constexpr std::uint32_t kBusyWithAJob = PRINTER_STATUS_IO_ACTIVE | PRINTER_STATUS_PROCESSING;
constexpr std::uint32_t kStopped = PRINTER_STATUS_PAUSED | PRINTER_STATUS_ERROR | PRINTER_STATUS_PAPER_JAM |
                                   PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_MANUAL_FEED;
constexpr std::uint32_t kUnreachable = PRINTER_STATUS_PENDING_DELETION | PRINTER_STATUS_OFFLINE |
                                       PRINTER_STATUS_NOT_AVAILABLE | PRINTER_STATUS_DOOR_OPEN;

// The rules in their order; the first that holds decides. The two text rules come first on purpose:
// an offline printer that is also processing reads as offline.
PrinterCondition condition_of(std::uint32_t status, const std::vector<std::string>& flag_names) {
  const std::string joined = join(flag_names);
  if (joined.find("offline") != std::string::npos) return 1;
  if (joined.find("pending_deletion") != std::string::npos) return 1;
  if (status == 0 || (status & kBusyWithAJob) != 0) return 0;
  if ((status & PRINTER_STATUS_PRINTING) != 0) return 3;
  if ((status & kStopped) != 0) return 2;
  if ((status & kUnreachable) != 0) return 1;
  return 4;
}

PrinterRecord build_printer_record(const SpoolerEntry& entry,
                                   const std::optional<std::string>& default_name) {
  PrinterRecord record;
  record.name = platform::utf8_lossy(entry.name.value_or(std::string()));
  record.open_name = record.name;
  // The spooler's own bytes are compared, before any conversion; a nameless entry is never the default.
  record.is_default = entry.name.has_value() && default_name.has_value() && *entry.name == *default_name;
  record.status_flag_names = status_flag_names(entry.status);
  record.condition = condition_of(entry.status, record.status_flag_names);
  return record;
}

}  // namespace

PrinterCondition printer_condition(std::uint32_t status) {
  return condition_of(status, status_flag_names(status));
}

// The default is asked once per call rather than once per record: one listing then never shows two
// defaults, or none, when the default changes while it is being built.
std::vector<PrinterRecord> list_system_printers(Spooler& backend) {
  std::vector<PrinterRecord> records;
  // Discovery reports no errors: a spooler that cannot be asked lists no printers.
  const auto listed = backend.enumerate();
  if (!listed || listed->empty()) return records;
  const std::vector<SpoolerEntry>& entries = *listed;
  const std::optional<std::string> default_name = backend.default_printer();
  records.reserve(entries.size());
  for (const auto& entry : entries) {
    if (!entry.name) continue;
    records.push_back(build_printer_record(entry, default_name));
  }
  return records;
}

std::optional<PrinterRecord> find_system_printer(Spooler& backend, std::string_view name) {
  auto entry = backend.find(name);
  if (!entry) return std::nullopt;
  return build_printer_record(*entry, backend.default_printer());
}

}  // namespace orvanel::printers

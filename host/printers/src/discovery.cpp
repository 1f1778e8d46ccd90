// Printer discovery: one record per spooler entry, with the default test and the status summary.
#include <optional>
#include <string>

#include "printers/printers.hpp"
#include "printers/spooler.hpp"
#include "platform/utf8.hpp"

namespace orvanel::printers {

const std::array<StatusFlagName, 26> PRINTER_STATUS_FLAG_NAMES = {{
    {0x0, "ready"},
    {0x1, "paused"},
    {0x2, "error"},
    {0x4, "pending_deletion"},
    {0x8, "paper_jam"},
    {0x10, "paper_out"},
    {0x20, "manual_feed"},
    {0x40, "paper_problem"},
    {0x80, "offline"},
    {0x100, "io_active"},
    {0x200, "busy"},
    {0x400, "printing"},
    {0x800, "output_bin_full"},
    {0x1000, "not_available"},
    {0x2000, "waiting"},
    {0x4000, "processing"},
    {0x8000, "initializing"},
    {0x10000, "warming_up"},
    {0x20000, "toner_low"},
    {0x40000, "no_toner"},
    {0x80000, "page_punt"},
    {0x100000, "user_intervention"},
    {0x200000, "out_of_memory"},
    {0x400000, "door_open"},
    {0x800000, "server_unknown"},
    {0x1000000, "power_save"},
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

// The rules in their order; the first that holds decides. The two text rules come first on purpose:
// an offline printer that is also processing reads as offline.
PrinterCondition condition_of(std::uint32_t status, const std::vector<std::string>& flag_names) {
  const std::string joined = join(flag_names);
  if (joined.find("offline") != std::string::npos) return 1;
  if (joined.find("pending_deletion") != std::string::npos) return 1;
  if (status == 0 || (status & 0x4100) != 0) return 0;
  if ((status & 0x400) != 0) return 3;
  if ((status & 0x3B) != 0) return 2;
  if ((status & 0x401084) != 0) return 1;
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

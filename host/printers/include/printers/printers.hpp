// The printer library: discovery with status, lookup by exact name, and raw spooler jobs, each on the
// spooler its caller hands in.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "printers/printers_error.hpp"
#include "printers/spooler.hpp"

namespace orvanel::printers {

using PrinterCondition = std::uint8_t;  // 0..4, an index into PRINTER_STATUS_NAMES

struct PrinterRecord {
  std::string name;
  std::string open_name;
  bool is_default = false;
  std::vector<std::string> status_flag_names;
  PrinterCondition condition = 4;

  bool operator==(const PrinterRecord&) const = default;
};

struct StatusFlagName {
  std::uint32_t flag;
  const char* name;
};
extern const std::array<StatusFlagName, 26> PRINTER_STATUS_FLAG_NAMES;
extern const std::array<const char*, 5> PRINTER_STATUS_NAMES;

// Every printer the spooler offers, in its order; empty when enumeration fails. Never fails.
std::vector<PrinterRecord> list_system_printers(Spooler& spooler);
// The first printer whose name equals `name` byte for byte (no trimming, no case folding).
std::optional<PrinterRecord> find_system_printer(Spooler& spooler, std::string_view name);

// The names of the flags set in `status`, in table order; {"none"} when no flag is set.
std::vector<std::string> status_flag_names(std::uint32_t status);
// The five-valued summary of a status word, from its flag names and its bits.
PrinterCondition printer_condition(std::uint32_t status);

struct RawJobOptions {
  std::optional<std::string> job_name;
  std::vector<std::pair<std::string, std::string>> raw_properties;
};

using JobId = std::uint32_t;
// Sends `data` unchanged as one spooler document, the whole payload once per copy, and answers the
// spooler's job id. Blocks until the printer is closed again.
Result<JobId, PrintersError> print_raw_bytes(Spooler& spooler, const PrinterRecord& record,
                                             std::span<const std::uint8_t> data, const RawJobOptions& options);

// Opens a printer by name, or answers the error "OpenPrinterW failed".
Result<std::unique_ptr<SpoolerPrinter>, PrintersError> open_spooler_printer(Spooler& spooler, std::string_view name);

// A "copies" value: a signed 32-bit decimal integer, at most one leading sign, digits only.
std::optional<std::int32_t> parse_copies(std::string_view text);

}  // namespace orvanel::printers

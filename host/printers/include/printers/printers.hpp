// The printer library: discovery with status, lookup by exact name, and raw spooler jobs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

std::vector<PrinterRecord> list_system_printers();
std::optional<PrinterRecord> find_system_printer(std::string_view name);

enum class PrintersErrorKind { FileFailure, PrintFailure, GenericFailure, ConverterFailure, JobFailure };

struct PrintersError {
  std::string message;
  PrintersErrorKind failure = PrintersErrorKind::GenericFailure;
  std::string backtrace;  // "<disabled>" unless ORVANEL_BACKTRACE=1
};

std::string debug_printers_error_kind(PrintersErrorKind kind);
std::string debug_printers_error(const PrintersError& error);

struct RawJobOptions {
  std::optional<std::string> job_name;
  std::vector<std::pair<std::string, std::string>> raw_properties;
};

using JobId = std::uint32_t;
std::variant<JobId, PrintersError> print_raw_bytes(const PrinterRecord& record, std::span<const std::uint8_t> data,
                                                   const RawJobOptions& options);

}  // namespace orvanel::printers

// One installed printer as the console and the broker see it (a wire format).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "printers/printers.hpp"

namespace orvanel::lib {

struct PrinterInfo {
  std::string name;
  bool is_default = false;
  std::string id;
  std::string status;
  std::optional<std::string> page_width;   // never filled: always null
  std::optional<std::string> page_height;  // never filled: always null

  bool operator==(const PrinterInfo&) const = default;
};

PrinterInfo to_printer_info(const printers::PrinterRecord& record);

// Compact JSON, members in declared order.
std::string printer_info_to_json(const PrinterInfo& info);
std::string printer_infos_to_json(const std::vector<PrinterInfo>& infos);

}  // namespace orvanel::lib

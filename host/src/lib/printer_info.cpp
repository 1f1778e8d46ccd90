// One installed printer in the console's and the broker's wire form.
#include "lib/printer_info.hpp"

#include "lib/json_text.hpp"

namespace orvanel::lib {
namespace {

// An absent value is written as the JSON literal null, a present one as a JSON string.
std::string optional_text(const std::optional<std::string>& v) { return v ? json_string(*v) : "null"; }

}  // namespace

PrinterInfo to_printer_info(const printers::PrinterRecord& record) {
  PrinterInfo info;
  info.name = record.name;
  info.is_default = record.is_default;
  info.id = record.open_name;
  // A condition past the end of the name table falls back to its last name; with N names, any
  // condition of N or more gets the name at N-1.
  info.status = record.condition < printers::PRINTER_STATUS_NAMES.size()
                    ? printers::PRINTER_STATUS_NAMES[record.condition]
                    : printers::PRINTER_STATUS_NAMES.back();
  return info;
}

std::string printer_info_to_json(const PrinterInfo& info) {
  // The member order here is the wire order; page_width and page_height come out as null while
  // they stay unset.
  return "{\"name\":" + json_string(info.name) + ",\"is_default\":" + (info.is_default ? "true" : "false") +
         ",\"id\":" + json_string(info.id) + ",\"status\":" + json_string(info.status) +
         ",\"page_width\":" + optional_text(info.page_width) + ",\"page_height\":" + optional_text(info.page_height) +
         "}";
}

// Example: two printers give [{...},{...}] with a comma only between entries; no printers give [].
std::string printer_infos_to_json(const std::vector<PrinterInfo>& infos) {
  std::string out = "[";
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (i) out += ",";
    out += printer_info_to_json(infos[i]);
  }
  return out + "]";
}

}  // namespace orvanel::lib

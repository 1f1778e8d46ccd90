// Lists the printers as lpstat -p -d does, one line each, through the printer library: the
// whole-process side of the benchmark.
#include <cstdio>

#include "printers/cups_spooler.hpp"
#include "printers/printers.hpp"

int main() {
  const auto spooler = orvanel::printers::make_cups_spooler();
  const auto records = orvanel::printers::list_system_printers(*spooler);
  const char* default_name = nullptr;
  for (const auto& record : records) {
    std::printf("printer %s is %s.\n", record.name.c_str(),
                orvanel::printers::PRINTER_STATUS_NAMES[record.condition]);
    if (record.is_default) default_name = record.name.c_str();
  }
  if (default_name != nullptr) {
    std::printf("system default destination: %s\n", default_name);
  } else {
    std::printf("no system default destination\n");
  }
  return 0;
}

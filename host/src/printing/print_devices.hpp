// Print devices and their print tickets as the handlers see them: the spooler's destinations for
// documents (printers::PrintDevice), picked by exact name.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <printers/spooler.hpp>

namespace orvanel::printing {

using printers::PaperSize;
using printers::PrintDevice;
using printers::PrintTicket;

// The first device whose name is name byte for byte; the others are released.
std::optional<PrintDevice> find_printer_device(std::vector<PrintDevice> devices, std::string_view name);

}  // namespace orvanel::printing

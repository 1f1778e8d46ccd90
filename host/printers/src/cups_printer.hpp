// The CUPS backend's open printer (cups_*.cpp only).
#pragma once

#include <memory>

#include "cups_common.hpp"
#include "printers/spooler.hpp"

namespace orvanel::printers::cups {

// Takes over the connection and the destination (freed with the printer).
std::unique_ptr<SpoolerPrinter> make_cups_printer(Http http, cups_dest_t* dest);

}  // namespace orvanel::printers::cups

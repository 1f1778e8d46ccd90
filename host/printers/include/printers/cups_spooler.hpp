// The CUPS backend of the spooler layer: the server that CUPS_SERVER (or the client configuration)
// names, one connection of its own per operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "printers/spooler.hpp"

namespace orvanel::printers {

std::unique_ptr<Spooler> make_cups_spooler();

// The PRINTER_STATUS_* word of a CUPS queue, from its IPP printer-state (3 idle, 4 processing,
// 5 stopped), its printer-state-reasons (keywords separated by commas) and whether it accepts jobs.
std::uint32_t cups_status_word(int printer_state, std::string_view state_reasons, bool accepting_jobs);

}  // namespace orvanel::printers

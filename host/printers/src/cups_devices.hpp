// The CUPS backend's destinations for documents and their tickets (cups_*.cpp only).
#pragma once

#include <vector>

#include "platform/result.hpp"
#include "printers/spooler.hpp"

namespace orvanel::printers::cups {

Result<std::vector<PrintDevice>, PrintersError> list_devices();
Result<PrintTicket, PrintersError> device_ticket(const PrintDevice& device);

}  // namespace orvanel::printers::cups

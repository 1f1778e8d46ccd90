// Picking a print device by its exact name.
#include "printing/print_devices.hpp"

#include <utility>

namespace orvanel::printing {

std::optional<PrintDevice> find_printer_device(std::vector<PrintDevice> devices, std::string_view name) {
  for (auto& device : devices) {
    if (device.name == name) return std::move(device);
  }
  return std::nullopt;
}

}  // namespace orvanel::printing

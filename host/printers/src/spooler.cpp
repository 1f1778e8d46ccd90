// The spooler face's one shared behaviour: finding an entry by name in the full listing.
#include <string>
#include <utility>

#include "platform/utf8.hpp"
#include "printers/spooler.hpp"

namespace orvanel::printers {

std::optional<SpoolerEntry> Spooler::find(std::string_view name) {
  auto entries = enumerate();
  if (!entries) return std::nullopt;
  for (auto& entry : *entries) {
    if (platform::utf8_lossy(entry.name.value_or(std::string())) == name) return std::move(entry);
  }
  return std::nullopt;
}

}  // namespace orvanel::printers

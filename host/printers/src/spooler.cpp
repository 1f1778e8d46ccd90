// The process's spooler: the platform backend, unless a test put another in its place.
#include <atomic>
#include <string>
#include <utility>

#include "platform/utf8.hpp"

#include "printers/cups_spooler.hpp"
#include "printers/spooler.hpp"

namespace orvanel::printers {

namespace {
std::atomic<Spooler*> replacement_spooler{nullptr};
}  // namespace

Spooler& spooler() {
  if (Spooler* replacement = replacement_spooler.load()) return *replacement;
  static const std::unique_ptr<Spooler> platform = make_cups_spooler();
  return *platform;
}

std::optional<SpoolerEntry> Spooler::find(std::string_view name) {
  for (auto& entry : enumerate()) {
    if (platform::utf8_lossy(entry.name.value_or(std::string())) == name) return std::move(entry);
  }
  return std::nullopt;
}

void set_spooler_for_testing(Spooler* replacement) {
  replacement_spooler.store(replacement);
}

}  // namespace orvanel::printers

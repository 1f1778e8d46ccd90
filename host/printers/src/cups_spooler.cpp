// The CUPS backend's spooler: queues and their status words, the default, look-up by name, opening a
// printer, and the destinations for documents. Every operation opens its own connection to the server, so
// that print jobs on several threads never share one; libcups keeps its error state per thread.
#include <cups/cups.h>

#include <cstring>
#include <string>

#include "cups_common.hpp"
#include "cups_devices.hpp"
#include "cups_printer.hpp"
#include "platform/utf8.hpp"
#include "printers/cups_spooler.hpp"

namespace orvanel::printers {

namespace {

using cups::connect_server;
using cups::Http;
using cups::SigpipeGuard;

// IPP meanings as PRINTER_STATUS_* flags, in one place. A state reason is looked up without its
// "-report", "-warning" or "-error" suffix; anything not listed sets nothing.
enum class Ipp { State, Accepting, Reason };
struct IppMeaning {
  Ipp attribute;
  std::string_view value;
  std::uint32_t flags;
};
constexpr IppMeaning kIppMeanings[] = {
    {Ipp::State, "stopped", PRINTER_STATUS_PAUSED},
    {Ipp::State, "processing", PRINTER_STATUS_PRINTING},
    {Ipp::Accepting, "false", PRINTER_STATUS_NOT_AVAILABLE},
    {Ipp::Reason, "offline", PRINTER_STATUS_OFFLINE},  // also offline-report
    {Ipp::Reason, "paused", PRINTER_STATUS_PAUSED},
    {Ipp::Reason, "media-jam", PRINTER_STATUS_PAPER_JAM},
    {Ipp::Reason, "media-empty", PRINTER_STATUS_PAPER_OUT},
    {Ipp::Reason, "media-needed", PRINTER_STATUS_PAPER_OUT},
    {Ipp::Reason, "toner-low", PRINTER_STATUS_TONER_LOW},
    {Ipp::Reason, "toner-empty", PRINTER_STATUS_NO_TONER},
    {Ipp::Reason, "marker-supply-empty", PRINTER_STATUS_NO_TONER},
    {Ipp::Reason, "door-open", PRINTER_STATUS_DOOR_OPEN},
    {Ipp::Reason, "cover-open", PRINTER_STATUS_DOOR_OPEN},
};

std::uint32_t flags_of(Ipp attribute, std::string_view value) {
  std::uint32_t flags = 0;
  for (const auto& row : kIppMeanings) {
    if (row.attribute == attribute && row.value == value) flags |= row.flags;
  }
  return flags;
}

std::string_view without_severity(std::string_view reason) {
  for (const std::string_view suffix : {"-report", "-warning", "-error"}) {
    if (reason.size() > suffix.size() && reason.ends_with(suffix))
      return reason.substr(0, reason.size() - suffix.size());
  }
  return reason;
}

SpoolerEntry entry_of(const cups_dest_t& dest) {
  const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
  const char* reasons = cupsGetOption("printer-state-reasons", dest.num_options, dest.options);
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
  return SpoolerEntry{std::string(dest.name),
                      cups_status_word(state != nullptr ? std::atoi(state) : IPP_PSTATE_IDLE,
                                       reasons != nullptr ? reasons : "",
                                       accepting == nullptr || std::strcmp(accepting, "false") != 0)};
}

class CupsSpooler final : public Spooler {
 public:
  // One queue asked for by name, as lp does: listing every queue (and browsing the network for more) before
  // each job cost more than the rest of a raw job together. A name the server does not know exactly is looked
  // for in the full listing, so the answer stays the listing's.
  std::optional<SpoolerEntry> find(std::string_view name) override {
    {
      SigpipeGuard guard;
      const Http http = connect_server();
      const std::string wanted(name);
      cups_dest_t* dest = http && !name.empty() ? cupsGetNamedDest(http.get(), wanted.c_str(), nullptr) : nullptr;
      if (dest != nullptr) {
        std::optional<SpoolerEntry> found;
        if (dest->name != nullptr && dest->instance == nullptr && std::string_view(dest->name) == name &&
            platform::utf8_lossy(dest->name) == name) {
          found = entry_of(*dest);
        }
        cupsFreeDests(1, dest);
        if (found) return found;
      }
    }
    return Spooler::find(name);
  }

  Result<std::vector<SpoolerEntry>, PrintersError> enumerate() override {
    SigpipeGuard guard;
    std::vector<SpoolerEntry> entries;
    const Http http = connect_server();
    if (!http) return cups::spooler_error("the print server cannot be reached", PrintersErrorKind::GenericFailure);
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    entries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
      const cups_dest_t& dest = dests[i];
      // Instances are the user's saved option sets for a queue, not printers of their own.
      if (dest.instance != nullptr || dest.name == nullptr) continue;
      entries.push_back(entry_of(dest));
    }
    cupsFreeDests(count, dests);
    return entries;
  }

  std::optional<std::string> default_printer() override {
    SigpipeGuard guard;
    const Http http = connect_server();
    if (!http) return std::nullopt;
    // The same answer as lpstat -d: the user's default (environment, lpoptions), else the server's.
    cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
    if (dest == nullptr) return std::nullopt;
    std::optional<std::string> name;
    if (dest->name != nullptr) name = dest->name;
    cupsFreeDests(1, dest);
    return name;
  }

  Result<std::unique_ptr<SpoolerPrinter>, PrintersError> open(std::string_view name) override {
    SigpipeGuard guard;
    Http http = connect_server();
    if (!http) return cups::spooler_error("the print server cannot be reached");
    if (name.empty()) return cups::spooler_error("no printer has an empty name");
    const std::string wanted(name);
    cups_dest_t* dest = cupsGetNamedDest(http.get(), wanted.c_str(), nullptr);
    if (dest == nullptr) return cups::spooler_error(cups::cups_error_text());
    // CUPS matches queue names without regard to case; a printer is opened by its exact name only.
    if (dest->name == nullptr || std::string_view(dest->name) != name) {
      cupsFreeDests(1, dest);
      return cups::spooler_error("no printer has exactly that name");
    }
    return cups::make_cups_printer(std::move(http), dest);
  }

  Result<std::vector<PrintDevice>, PrintersError> devices() override { return cups::list_devices(); }
  Result<PrintTicket, PrintersError> ticket(const PrintDevice& device) override { return cups::device_ticket(device); }
};

}  // namespace

std::uint32_t cups_status_word(int printer_state, std::string_view state_reasons, bool accepting_jobs) {
  std::uint32_t status = 0;
  if (printer_state == IPP_PSTATE_STOPPED) status |= flags_of(Ipp::State, "stopped");
  if (printer_state == IPP_PSTATE_PROCESSING) status |= flags_of(Ipp::State, "processing");
  status |= flags_of(Ipp::Accepting, accepting_jobs ? "true" : "false");
  while (!state_reasons.empty()) {
    const auto comma = state_reasons.find(',');
    const std::string_view reason = state_reasons.substr(0, comma);
    status |= flags_of(Ipp::Reason, without_severity(reason));
    if (comma == std::string_view::npos) break;
    state_reasons.remove_prefix(comma + 1);
  }
  return status;
}

std::unique_ptr<Spooler> make_cups_spooler() {
  return std::make_unique<CupsSpooler>();
}

}  // namespace orvanel::printers

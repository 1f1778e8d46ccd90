// Print devices and their print tickets: the CUPS destinations, and each one's default options and
// default paper as the destination reports them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

typedef struct cups_dest_s cups_dest_t;     // NOLINT(modernize-use-using): libcups' own names
typedef struct _cups_dinfo_s cups_dinfo_t;  // NOLINT(modernize-use-using)

namespace orvanel::printing {

struct DestDeleter {
  void operator()(cups_dest_t* dest) const;
};
struct DestInfoDeleter {
  void operator()(cups_dinfo_t* info) const;
};

struct PrintDevice {
  std::string name;
  std::unique_ptr<cups_dest_t, DestDeleter> dest;
};

// The paper of a ticket in points, the whole sheet.
struct PaperSize {
  double width = 0;
  double height = 0;
};

struct PrintTicket {
  std::vector<std::pair<std::string, std::string>> options;  // the destination's defaults, as lp passes them
  std::string media;                                         // the default media's name, or the locale's paper
  PaperSize paper;
};

class PrintTicketBuilder {
 public:
  PrintTicketBuilder(const PrintDevice& device, std::unique_ptr<cups_dinfo_t, DestInfoDeleter> info)
      : device_(&device), info_(std::move(info)) {}
  const PrintDevice& device() const { return *device_; }
  cups_dinfo_t* info() const { return info_.get(); }

 private:
  const PrintDevice* device_;
  std::unique_ptr<cups_dinfo_t, DestInfoDeleter> info_;
};

// Fails with "Failed to enum printer device" when the spooler cannot be asked.
Result<std::vector<PrintDevice>> enumerate_print_devices();
// The first device whose name is name byte for byte; the others are released.
std::optional<PrintDevice> find_printer_device(std::vector<PrintDevice> devices, std::string_view name);

// Fail with one of the print-ticket failure texts.
Result<PrintTicketBuilder> open_print_ticket_builder(const PrintDevice& device);
Result<PrintTicket> build_print_ticket(PrintTicketBuilder builder);

// A4 or Letter, as the user's locale (LC_PAPER) prefers; A4 for any other paper.
PaperSize locale_paper(std::string* media_name = nullptr);

}  // namespace orvanel::printing

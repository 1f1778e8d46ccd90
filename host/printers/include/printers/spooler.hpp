// The spooler face under the printer library and the print handlers: listing queues, their default,
// destinations for documents with their tickets (default options and paper), and opening a printer to
// send a document. One backend per platform (CUPS here, cups_spooler.hpp); the program makes one at
// start-up and hands it to whoever prints, and tests hand in a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "printers/printers_error.hpp"

namespace orvanel::printers {

// The flags of a spooler entry's status word, one bit each; PRINTER_STATUS_FLAG_NAMES gives their names.
inline constexpr std::uint32_t PRINTER_STATUS_PAUSED = 0x1;
inline constexpr std::uint32_t PRINTER_STATUS_ERROR = 0x2;
inline constexpr std::uint32_t PRINTER_STATUS_PENDING_DELETION = 0x4;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_JAM = 0x8;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_OUT = 0x10;
inline constexpr std::uint32_t PRINTER_STATUS_MANUAL_FEED = 0x20;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_PROBLEM = 0x40;
inline constexpr std::uint32_t PRINTER_STATUS_OFFLINE = 0x80;
inline constexpr std::uint32_t PRINTER_STATUS_IO_ACTIVE = 0x100;
inline constexpr std::uint32_t PRINTER_STATUS_BUSY = 0x200;
inline constexpr std::uint32_t PRINTER_STATUS_PRINTING = 0x400;
inline constexpr std::uint32_t PRINTER_STATUS_OUTPUT_BIN_FULL = 0x800;
inline constexpr std::uint32_t PRINTER_STATUS_NOT_AVAILABLE = 0x1000;
inline constexpr std::uint32_t PRINTER_STATUS_WAITING = 0x2000;
inline constexpr std::uint32_t PRINTER_STATUS_PROCESSING = 0x4000;
inline constexpr std::uint32_t PRINTER_STATUS_INITIALIZING = 0x8000;
inline constexpr std::uint32_t PRINTER_STATUS_WARMING_UP = 0x10000;
inline constexpr std::uint32_t PRINTER_STATUS_TONER_LOW = 0x20000;
inline constexpr std::uint32_t PRINTER_STATUS_NO_TONER = 0x40000;
inline constexpr std::uint32_t PRINTER_STATUS_PAGE_PUNT = 0x80000;
inline constexpr std::uint32_t PRINTER_STATUS_USER_INTERVENTION = 0x100000;
inline constexpr std::uint32_t PRINTER_STATUS_OUT_OF_MEMORY = 0x200000;
inline constexpr std::uint32_t PRINTER_STATUS_DOOR_OPEN = 0x400000;
inline constexpr std::uint32_t PRINTER_STATUS_SERVER_UNKNOWN = 0x800000;
inline constexpr std::uint32_t PRINTER_STATUS_POWER_SAVE = 0x1000000;

struct SpoolerEntry {
  std::optional<std::string> name;  // absent: the spooler gave no name
  std::uint32_t status = 0;         // PRINTER_STATUS_* flags
};

using JobOptions = std::vector<std::pair<std::string, std::string>>;

// The paper of a ticket in points, the whole sheet.
struct PaperSize {
  double width = 0;
  double height = 0;
};

// What a document job is printed with: the destination's default options (as lp passes them), the name of
// its default media (or of the locale's paper), and that paper's size.
struct PrintTicket {
  JobOptions options;
  std::string media;
  PaperSize paper;
};

// What a backend keeps of a destination it listed, so that the destination's ticket needs no second look-up.
struct DeviceData {
  virtual ~DeviceData() = default;
};

// One destination for documents (PDF and image jobs). Its data is the listing backend's own: a device goes
// back only to the spooler that listed it (another backend's, or none, cannot have a ticket built).
struct PrintDevice {
  std::string name;
  std::shared_ptr<const DeviceData> data;
};

// One open printer. Closing happens in the destructor; a document started and not ended by then is
// cancelled, so a half-written document never prints.
//
// Datatype: "RAW" (any letter case) sends the bytes to the device untouched; any other value is the
// MIME type of the document ("application/pdf"), which the spooler converts as the queue requires.
// Job options are IPP job attributes as name/value texts ("print-scaling" = "none", "media" =
// "iso_a4_210x297mm"). Several write calls between start_doc and end_doc make one document; a document that
// got no bytes at all is withdrawn at end_doc, which still succeeds. end_page answers false once the
// spooler no longer takes the document (its job cancelled, or its queue deleted), so that a long document
// can stop at its next page. One printer is used by one thread at a
// time; distinct printers may be used from several threads at once. A failed step answers a JobFailure
// whose message is the spooler's own words, for diagnostics only: callers branch on the step, never on the
// words.
class SpoolerPrinter {
 public:
  virtual ~SpoolerPrinter() = default;
  // Starts one document and answers its job id.
  virtual Result<std::uint32_t, PrintersError> start_doc(std::string_view doc_name, std::string_view datatype,
                                                         const JobOptions& job_options) = 0;
  virtual PrintersStatus start_page() = 0;
  virtual PrintersStatus write(std::span<const std::uint8_t> bytes) = 0;
  virtual PrintersStatus end_page() = 0;
  virtual PrintersStatus end_doc() = 0;
};

// Every call asks the spooler afresh and may be made from any thread.
class Spooler {
 public:
  virtual ~Spooler() = default;
  // Fails when the spooler cannot be asked; a spooler without queues lists none.
  virtual Result<std::vector<SpoolerEntry>, PrintersError> enumerate() = 0;
  virtual std::optional<std::string> default_printer() = 0;  // none: no default
  // Fails, with the spooler's words, when there is no printer of exactly that name or it cannot be opened.
  virtual Result<std::unique_ptr<SpoolerPrinter>, PrintersError> open(std::string_view name) = 0;
  // The first entry of enumerate() whose name is exactly `name` (none: no such entry). A backend that can
  // ask for one printer by name answers the same, without listing them all.
  virtual std::optional<SpoolerEntry> find(std::string_view name);

  // Every destination for documents, in the spooler's order; fails only when the spooler cannot be asked
  // (a spooler without queues lists none).
  virtual Result<std::vector<PrintDevice>, PrintersError> devices() = 0;
  // The ticket of a device this spooler listed. A GenericFailure when the destination's details cannot be
  // had, a ConverterFailure when its defaults make no paper.
  virtual Result<PrintTicket, PrintersError> ticket(const PrintDevice& device) = 0;
};

}  // namespace orvanel::printers

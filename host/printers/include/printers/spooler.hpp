// The spooler layer under the printer library: the operations discovery and raw jobs need, with one
// backend per platform (CUPS here) and fakes for tests. Callers outside the library (the PDF and image
// handlers) use it too, to stream a document into a job.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanel::printers {

struct SpoolerEntry {
  std::optional<std::string> name;  // absent: the spooler gave no name
  std::uint32_t status = 0;         // PRINTER_STATUS_* flags
};

using JobOptions = std::vector<std::pair<std::string, std::string>>;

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
// time; distinct printers may be used from several threads at once.
class SpoolerPrinter {
 public:
  virtual ~SpoolerPrinter() = default;
  // Starts one document; answers the job id, or none when the spooler refuses it.
  virtual std::optional<std::uint32_t> start_doc(std::string_view doc_name, std::string_view datatype,
                                                 const JobOptions& job_options) = 0;
  virtual bool start_page() = 0;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  virtual bool end_page() = 0;
  virtual bool end_doc() = 0;
  // The spooler's own words for the last failed step, or empty; for diagnostics only.
  virtual std::string last_error() const { return {}; }
};

// Every call asks the spooler afresh and may be made from any thread.
class Spooler {
 public:
  virtual ~Spooler() = default;
  virtual std::vector<SpoolerEntry> enumerate() = 0;                        // empty on failure
  virtual std::optional<std::string> default_printer() = 0;                 // none: no default
  virtual std::unique_ptr<SpoolerPrinter> open(std::string_view name) = 0;  // null: cannot be opened
  // The first entry of enumerate() whose name is exactly `name` (none: no such entry). A backend that can
  // ask for one printer by name answers the same, without listing them all.
  virtual std::optional<SpoolerEntry> find(std::string_view name);
};

// The process's spooler: the CUPS backend unless a test installed another.
Spooler& spooler();
// For tests: replaces the process's spooler (null restores the platform backend).
void set_spooler_for_testing(Spooler* replacement);

}  // namespace orvanel::printers

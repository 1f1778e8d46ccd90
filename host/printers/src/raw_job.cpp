// Raw spooler jobs: the payload goes to the printer unchanged, once per copy, as one document.
#include <chrono>
#include <string>

#include "printers/printers.hpp"
#include "printers/spooler.hpp"

namespace orvanel::printers {

namespace {

std::string millis_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(millis < 0 ? 0 : millis);
}

}  // namespace

std::optional<std::int32_t> parse_copies(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, so that -2147483648 fits.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 - (c - '0');
    if (value < -2147483648LL) return std::nullopt;
  }
  if (!negative) {
    if (value < -2147483647LL) return std::nullopt;
    value = -value;
  }
  return static_cast<std::int32_t>(value);
}

Result<std::unique_ptr<SpoolerPrinter>, PrintersError> open_spooler_printer(Spooler& spooler, std::string_view name) {
  if (auto printer = spooler.open(name)) return std::move(printer.value());
  return make_printers_error("OpenPrinterW failed", PrintersErrorKind::JobFailure);
}

Result<JobId, PrintersError> print_raw_bytes(Spooler& spooler, const PrinterRecord& record,
                                             std::span<const std::uint8_t> data, const RawJobOptions& options) {
  auto opened = open_spooler_printer(spooler, record.open_name);
  if (!opened) return opened.failure();
  const std::unique_ptr<SpoolerPrinter> printer = std::move(opened.value());

  std::string datatype = "RAW";
  std::int32_t copies = 1;
  for (const auto& [key, value] : options.raw_properties) {
    if (key == "document-format") {
      datatype = value;
    } else if (key == "copies") {
      if (const auto parsed = parse_copies(value)) copies = *parsed;
    }
  }
  const std::string doc_name = options.job_name ? *options.job_name : millis_since_epoch();

  const auto job_id = printer->start_doc(doc_name, datatype, {});
  if (!job_id) return make_printers_error("StartDocPrinterW failed", PrintersErrorKind::JobFailure);

  // Each copy is one page holding the whole payload. A step that fails ends the job with an error
  // rather than counting a document the printer never got whole as printed; the open printer then
  // cancels what was spooled.
  for (std::int32_t copy = 0; copy < copies; ++copy) {
    if (!printer->start_page())
      return make_printers_error("StartPagePrinter failed", PrintersErrorKind::JobFailure);
    if (!printer->write(data))
      return make_printers_error("WritePrinter failed", PrintersErrorKind::JobFailure);
    if (!printer->end_page())
      return make_printers_error("EndPagePrinter failed", PrintersErrorKind::JobFailure);
  }
  if (!printer->end_doc()) return make_printers_error("EndDocPrinter failed", PrintersErrorKind::JobFailure);
  return *job_id;
}

}  // namespace orvanel::printers

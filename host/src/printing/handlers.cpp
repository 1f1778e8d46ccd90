// The four print handlers, the simulated printers' debug files and the image extension by leading bytes.
#include "printing/handlers.hpp"

#include <filesystem>
#include <optional>

#include <printers/printers.hpp>

#include "platform/files.hpp"
#include "printing/file_io.hpp"
#include "printing/print_devices.hpp"
#include "printing/print_render.hpp"
#include "printing/progress.hpp"

namespace orvanel::printing {
namespace {

// Returns false when data is shorter than the prefix, so an empty buffer matches no prefix.
bool starts_with(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Steps 2 to 6 of the PDF and image handlers: device, ticket, then the printing operation.
template <class Print>
PrintStatus print_on_device(printers::Spooler& spooler, const std::string& printer, const std::string& file,
                            Print print, PrintFailureKind print_failed) {
  using enum PrintFailureKind;
  // The device is looked up in the spooler's current list on every call.
  auto devices = spooler.devices();
  if (!devices) return print_failure(DeviceListUnreadable, devices.failure());
  auto device = find_printer_device(std::move(devices.value()), printer);
  if (!device) return print_failure(PrinterNotFound, std::string(printer));
  auto ticket = spooler.ticket(*device);
  if (!ticket) {
    // A ticket whose provider opened and that could not be converted failed at the build.
    const bool opened = ticket.failure().failure == printers::PrintersErrorKind::ConverterFailure;
    return print_failure(opened ? TicketNotBuilt : TicketNotCreated, ticket.failure());
  }
  // A failed print keeps the kind the caller passed in, such as PdfPrintFailed, with the spooler's
  // failure attached.
  if (auto printed = print(spooler, *device, file, *ticket); !printed) return print_failure(print_failed, printed.failure());
  return {};
}

}  // namespace

// Only the prefix decides. "Simulated_Office" and "Engine_1" count as simulated, but "Simulated"
// without the underscore does not. substr stays in range for shorter names.
bool is_simulated_printer(std::string_view name) {
  return name.substr(0, 10) == "Simulated_" || name.substr(0, 7) == "Engine_";
}

// Checks leading signature bytes in order, and two different prefixes both give "tiff". Data
// matching none of them, including empty data, falls back to "png".
const char* detect_image_extension(std::span<const std::uint8_t> data) {
  if (starts_with(data, {0x89, 0x50, 0x4E, 0x47})) return "png";
  if (starts_with(data, {0xFF, 0xD8, 0xFF})) return "jpg";
  if (starts_with(data, {0x47, 0x49, 0x46, 0x38})) return "gif";
  if (starts_with(data, {0x42, 0x4D})) return "bmp";
  if (starts_with(data, {0x49, 0x49, 0x2A, 0x00}) || starts_with(data, {0x4D, 0x4D, 0x00, 0x2A})) return "tiff";
  return "png";
}

std::string image_extension_of(std::string_view path) {
  // With no '/', find_last_of returns npos, and npos + 1 wraps to 0, so the whole path counts as
  // the name.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  auto dot = name.find_last_of('.');
  // For example, "job" and ".hidden" both give "png", "a.b.gif" gives "gif", and "x." gives an
  // empty extension.
  if (dot == std::string_view::npos || dot == 0) return "png";
  return std::string(name.substr(dot + 1));
}

std::string debug_print_path(std::string_view printer, std::string_view extension) {
  // Spaces in the printer name are kept. Every print to the same printer with the same extension
  // writes the same path, replacing the earlier file.
  return std::string(DEBUG_PRINTS_DIR) + "/" + file_name_safe(printer) + "_print." + std::string(extension);
}

PrintStatus save_debug_print(std::string_view printer, std::string_view extension, const DebugSource& source) {
  if (!platform::path_exists(DEBUG_PRINTS_DIR)) {
    std::error_code ignored;  // a folder that cannot be made shows up as the write's failure
    std::filesystem::create_directories(DEBUG_PRINTS_DIR, ignored);
  }
  std::string path = debug_print_path(printer, extension);
  // The source is either a file to copy by path or bytes held in memory.
  Status saved = std::holds_alternative<CopyFrom>(source)
                     ? copy_file(std::get<CopyFrom>(source).path, path)
                     : write_whole_file(path, std::get<std::span<const std::uint8_t>>(source));
  if (!saved) return print_failure(PrintFailureKind::DebugSaveFailed, saved.error());
  // The saved path is reported only after a successful write.
  progress_line("📄 [Simulated Print] Saved print job to: " + path);
  return {};
}

PrintStatus print_pdf_file(printers::Spooler& spooler, const std::string& printer, const std::string& file) {
  // Simulated printers never reach the spooler; the PDF is copied as it is.
  if (is_simulated_printer(printer)) return save_debug_print(printer, "pdf", CopyFrom{file});
  return print_on_device(spooler, printer, file, print_pdf_with_ticket, PrintFailureKind::PdfPrintFailed);
}

PrintStatus print_image_file(printers::Spooler& spooler, const std::string& printer, const std::string& file) {
  if (is_simulated_printer(printer)) return save_debug_print(printer, image_extension_of(file), CopyFrom{file});
  return print_on_device(spooler, printer, file, print_image_with_ticket, PrintFailureKind::ImagePrintFailed);
}

// Raw bytes go to the system printer record found by name rather than through the device list, and
// the job is named RAW_JOB_NAME.
PrintStatus print_raw_data(printers::Spooler& spooler, const std::string& printer, std::span<const std::uint8_t> data) {
  if (is_simulated_printer(printer)) return save_debug_print(printer, "bin", data);
  auto record = printers::find_system_printer(spooler, printer);
  if (!record) return print_failure(PrintFailureKind::PrinterNotFound, std::string(printer));
  printers::RawJobOptions options;
  options.job_name = RAW_JOB_NAME;
  auto job = printers::print_raw_bytes(spooler, *record, data, options);
  if (!job) return print_failure(PrintFailureKind::RawPrintFailed, job.failure());
  return {};
}

PrintStatus print_html_job(const std::string& printer, const std::string& content) {
  if (!is_simulated_printer(printer)) return print_failure(PrintFailureKind::HtmlRefused);
  auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  return save_debug_print(printer, "html", bytes);
}

}  // namespace orvanel::printing

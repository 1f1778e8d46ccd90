// The one catalogue of the print path's failure texts. A step that fails answers a PrintFailure: its kind
// and the detail the kind's text takes; the text itself is made only where the job's entry and reply are
// built. Below it, the failures of PDF and image printing, each kept in its debug rendering: the name
// alone, or the name with its values in parentheses ("StartPageFailed(0, -1)"), nested failures in the
// same form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <printers/spooler.hpp>

#include "platform/result.hpp"

namespace orvanel::printing {

inline constexpr const char* HTML_REFUSAL =
    "HTML printing is not supported natively on the client. Configure the broker to render the order to PDF "
    "and send a pdf_base64 or pdf_uri job instead.";

enum class PrintFailureKind {
  Passed,                // a text made elsewhere (a download, the state lock), passed on unchanged
  NoPrintersSelected,    // no printer named and none selected
  DecodePdf,             // the detail: the base64 decoder's text
  DecodeImage,
  DecodeRaw,
  WriteTempPdf,          // the detail: the system's text
  WriteTempImage,
  HtmlRefused,           // no detail
  DeviceListUnreadable,  // the detail: the spooler's listing failure
  PrinterNotFound,       // the detail: the printer name as targeted
  TicketNotCreated,      // the detail: the ticket failure's text
  TicketNotBuilt,
  PdfPrintFailed,        // the detail: the failure's rendering
  ImagePrintFailed,
  RawPrintFailed,        // the detail: the debug text of the printer library's error
  DebugSaveFailed,       // the detail: the file error's text
};

struct PrintFailure {
  PrintFailureKind kind;
  std::string detail;
};

// Success, or the failure of the step that failed.
using PrintStatus = Result<void, PrintFailure>;

inline PrintFailure print_failure(PrintFailureKind kind, std::string detail = {}) {
  return PrintFailure{kind, std::move(detail)};
}

// The fixed text of the kind around its detail: "Printer 'X' not found", "Raw print failed: ...".
std::string print_failure_text(const PrintFailure& failure);

// A system error: Error { code: HRESULT(0x80004005), message: "..." }.
inline constexpr std::uint32_t E_FAIL_CODE = 0x80004005;
std::string system_error(std::uint32_t code, std::string_view message);
// A file error, from errno: Os { code: 2, kind: NotFound, message: "No such file or directory" }.
std::string file_error(int errnum);

// What the spooler reports of a ticket (its text follows "Failed to create print ticket: " and the like).
// The provider's stream and ticket merging have no counterpart over CUPS.
const char* print_ticket_failure_text(printers::TicketFailure failure);

// Failures of turning a finished ticket into the job's settings; over CUPS only a paper of no size.
struct TicketConversionFailure {
  static TicketConversionFailure FailedToCorrectDevMode();
  std::string rendering;
};

struct PdfPrintFailure {
  static PdfPrintFailure FailedToOpenPrinter();
  static PdfPrintFailure FileIOError(int errnum);
  static PdfPrintFailure PrintTicketError(const TicketConversionFailure& failure);
  static PdfPrintFailure StartDocFailed(int value);
  static PdfPrintFailure StartPageFailed(int page, int value);
  static PdfPrintFailure EndPageFailed(int page, int value);
  static PdfPrintFailure EndDocFailed(int value);
  static PdfPrintFailure PdfiumLoadFailed(unsigned code);
  static PdfPrintFailure EmfCreateFailed(int page);
  static PdfPrintFailure EmfPlaybackFailed(int page);
  std::string rendering;
};

// The print-context failures that image printing wraps in DxgiPrintContextError: the job cannot be
// started, or not be completed.
struct PrintContextFailure {
  static PrintContextFailure FailedToStartJob(std::string system_error);
  static PrintContextFailure FailedToClosePrintControl(std::string system_error);
  std::string rendering;
};

struct ImagePrintFailure {
  static ImagePrintFailure DxgiPrintContextError(const PrintContextFailure& failure);
  static ImagePrintFailure InvalidPath(int errnum);
  static ImagePrintFailure FailedToOpenDocument(std::string system_error);
  static ImagePrintFailure RenderError(std::string system_error);
  std::string rendering;
};

// "PDF print failed: " or "Image print failed: " and the rendering.
std::string format_pdf_print_error(PdfPrintFailure failure);
std::string format_image_print_error(ImagePrintFailure failure);

}  // namespace orvanel::printing

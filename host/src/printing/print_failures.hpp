// The failures of PDF and image printing, each kept in its debug rendering: the name alone, or the name
// with its values in parentheses ("StartPageFailed(0, -1)"), nested failures in the same form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <printers/spooler.hpp>

namespace orvanel::printing {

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

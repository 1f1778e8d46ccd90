// The failures of PDF and image printing, each kept in its debug rendering: the name alone, or the name
// with its values in parentheses ("StartPageFailed(0, -1)"), nested failures in the same form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel::printing {

// A system error: Error { code: HRESULT(0x80004005), message: "..." }.
inline constexpr std::uint32_t E_FAIL_CODE = 0x80004005;
inline constexpr std::uint32_t E_OUTOFMEMORY_CODE = 0x8007000E;
std::string system_error(std::uint32_t code, std::string_view message);
// A file error, from errno: Os { code: 2, kind: NotFound, message: "No such file or directory" }.
std::string file_error(int errnum);
// Text in double quotes, escaped the way the renderings show texts.
std::string quoted(std::string_view text);

// What the print-ticket builder reports (its text follows "Failed to create print ticket: " and the like).
enum class PrintTicketFailure { OpenProvider, StreamNotAllocated, MergeTickets, DecodeTicket };
const char* print_ticket_failure_text(PrintTicketFailure failure);

// Failures of turning a finished ticket into the job's settings.
struct TicketConversionFailure {
  static TicketConversionFailure OpenProviderFailed(std::string system_error);
  static TicketConversionFailure StreamNotAllocated();
  static TicketConversionFailure ConvertPrintTicketToDevModeFailed(std::string_view text, std::string system_error);
  static TicketConversionFailure FailedToOpenPrinter(std::string system_error);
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

// The print-context failures that image printing wraps in DxgiPrintContextError.
struct PrintContextFailure {
  static PrintContextFailure PrintTicketError(const TicketConversionFailure& failure);
  static PrintContextFailure FailedToCreateEvent(std::string system_error);
  static PrintContextFailure InitializeDirectX(std::string system_error);
  static PrintContextFailure FailedToStartJob(std::string system_error);
  static PrintContextFailure FailedToClosePrintControl(std::string system_error);
  static PrintContextFailure StreamNotAllocated();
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

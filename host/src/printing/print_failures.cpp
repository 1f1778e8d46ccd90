// The renderings of the PDF, image and ticket failures.
#include "printing/print_failures.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/debug_text.hpp"
#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"

namespace orvanel::printing {
namespace {

std::string tuple(std::string_view name, std::initializer_list<std::string> values) {
  std::string out(name);
  if (values.size() == 0) return out;
  out += '(';
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ", ";
    out += v;
    first = false;
  }
  out += ')';
  return out;
}

std::string num(long long v) { return std::to_string(v); }

struct FailureText {
  PrintFailureKind kind;
  const char* before;  // the detail, if any, follows
  const char* after;
};

constexpr FailureText TEXTS[] = {
    {PrintFailureKind::Passed, "", ""},
    {PrintFailureKind::NoPrintersSelected, "No printers selected", ""},
    {PrintFailureKind::DecodePdf, "Failed to decode base64 print data: ", ""},
    {PrintFailureKind::DecodeImage, "Failed to decode base64 image data: ", ""},
    {PrintFailureKind::DecodeRaw, "Failed to decode base64 raw data: ", ""},
    {PrintFailureKind::WriteTempPdf, "Failed to write temp PDF file: ", ""},
    {PrintFailureKind::WriteTempImage, "Failed to write temp image file: ", ""},
    {PrintFailureKind::HtmlRefused, HTML_REFUSAL, ""},
    {PrintFailureKind::DeviceListUnreadable, "Failed to enumerate printers: ", ""},
    {PrintFailureKind::PrinterNotFound, "Printer '", "' not found"},
    {PrintFailureKind::TicketNotCreated, "Failed to create print ticket: ", ""},
    {PrintFailureKind::TicketNotBuilt, "Failed to build print ticket: ", ""},
    {PrintFailureKind::PdfPrintFailed, "PDF print failed: ", ""},
    {PrintFailureKind::ImagePrintFailed, "Image print failed: ", ""},
    {PrintFailureKind::RawPrintFailed, "Raw print failed: ", ""},
    {PrintFailureKind::DebugSaveFailed, "Failed to save debug print file: ", ""},
};

}  // namespace

std::string print_failure_text(const PrintFailure& failure) {
  for (const auto& row : TEXTS) {
    if (row.kind == failure.kind) return row.before + failure.detail + row.after;
  }
  return failure.detail;
}

std::string system_error(std::uint32_t code, std::string_view message) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return std::string("Error { code: HRESULT(") + hex + "), message: " + platform::debug_quoted(message) + " }";
}

std::string file_error(int errnum) {
  const std::string msg = platform::system_error_text(errnum);
  return "Os { code: " + num(errnum) + ", kind: " + platform::os_error_kind(errnum) +
         ", message: " + platform::debug_quoted(msg) + " }";
}

const char* print_ticket_failure_text(printers::TicketFailure failure) {
  switch (failure) {
    case printers::TicketFailure::OpenProvider: return "Failed to open print ticket provider";
    case printers::TicketFailure::DecodeTicket: return "Failed to decode print ticket";
  }
  return "Failed to decode print ticket";
}

using TCF = TicketConversionFailure;
TCF TCF::FailedToCorrectDevMode() { return {tuple("FailedToCorrectDevMode", {})}; }

using PPF = PdfPrintFailure;
PPF PPF::FailedToOpenPrinter() { return {tuple("FailedToOpenPrinter", {})}; }
PPF PPF::FileIOError(int errnum) { return {tuple("FileIOError", {file_error(errnum)})}; }
PPF PPF::PrintTicketError(const TCF& f) { return {tuple("PrintTicketError", {f.rendering})}; }
PPF PPF::StartDocFailed(int v) { return {tuple("StartDocFailed", {num(v)})}; }
PPF PPF::StartPageFailed(int page, int v) { return {tuple("StartPageFailed", {num(page), num(v)})}; }
PPF PPF::EndPageFailed(int page, int v) { return {tuple("EndPageFailed", {num(page), num(v)})}; }
PPF PPF::EndDocFailed(int v) { return {tuple("EndDocFailed", {num(v)})}; }
PPF PPF::PdfiumLoadFailed(unsigned code) { return {tuple("PdfiumLoadFailed", {num(code)})}; }
PPF PPF::EmfCreateFailed(int page) { return {tuple("EmfCreateFailed", {num(page)})}; }
PPF PPF::EmfPlaybackFailed(int page) { return {tuple("EmfPlaybackFailed", {num(page)})}; }

using PCF = PrintContextFailure;
PCF PCF::FailedToStartJob(std::string e) { return {tuple("FailedToStartJob", {std::move(e)})}; }
PCF PCF::FailedToClosePrintControl(std::string e) {
  return {tuple("FailedToClosePrintControl", {std::move(e)})};
}

using IPF = ImagePrintFailure;
IPF IPF::DxgiPrintContextError(const PCF& f) { return {tuple("DxgiPrintContextError", {f.rendering})}; }
IPF IPF::InvalidPath(int errnum) { return {tuple("InvalidPath", {file_error(errnum)})}; }
IPF IPF::FailedToOpenDocument(std::string e) { return {tuple("FailedToOpenDocument", {std::move(e)})}; }
IPF IPF::RenderError(std::string e) { return {tuple("RenderError", {std::move(e)})}; }

std::string format_pdf_print_error(PdfPrintFailure failure) {
  return print_failure_text({PrintFailureKind::PdfPrintFailed, std::move(failure.rendering)});
}
std::string format_image_print_error(ImagePrintFailure failure) {
  return print_failure_text({PrintFailureKind::ImagePrintFailed, std::move(failure.rendering)});
}

}  // namespace orvanel::printing

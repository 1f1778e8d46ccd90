// The print path's failure texts and the renderings of the PDF, image and decoder failures.
#include "printing/print_failures.hpp"

#include <cstdio>
#include <initializer_list>

#include "platform/debug_text.hpp"
#include "platform/fd_io.hpp"
#include "platform/http_client.hpp"
#include "platform/os_error.hpp"

namespace orvanel::printing {
namespace {

// Builds a name followed by its values in parentheses, joined by ", ", e.g. tuple("EndPageFailed",
// {"3", "-1"}) gives "EndPageFailed(3, -1)"; nested calls give forms such as
// "PrintTicketError(FailedToCorrectDevMode)".
std::string tuple(std::string_view name, std::initializer_list<std::string> values) {
  std::string out(name);
  // With no values the bare name is returned, with no empty "()" after it.
  if (values.size() == 0) return out;
  out += '(';
  bool first = true;
  for (const auto& v : values) {
    // The separator goes before every value but the first, so no trailing ", " is left.
    if (!first) out += ", ";
    out += v;
    first = false;
  }
  out += ')';
  return out;
}

std::string num(long long v) { return std::to_string(v); }

// A file error, from errno: Os { code: 2, kind: NotFound, message: "No such file or directory" }.
std::string file_error(int errnum) {
  // The code is the raw errno; the kind name and the quoted system message come from the platform
  // helpers for that same errno.
  return "Os { code: " + num(errnum) + ", kind: " + platform::os_error_kind(errnum) +
         ", message: " + platform::debug_quoted(platform::system_error_text(errnum)) + " }";
}

// One fixed sentence for each spooler refusal; None gives the empty string, though rendering()
// only calls this when the refusal is not None.
const char* refusal_words(SpoolerRefusal refusal) {
  switch (refusal) {
    case SpoolerRefusal::PrinterNotOpened: return "The printer cannot be opened";
    case SpoolerRefusal::DocumentRefused: return "The spooler refused the document";
    case SpoolerRefusal::WriteFailed: return "Writing to the spooler failed";
    case SpoolerRefusal::DocumentNotCompleted: return "The document could not be completed";
    case SpoolerRefusal::None: break;
  }
  return "";
}

// A kind's text is before, then the text of its values, then after; e.g. PrinterNotFound with the
// value "Office" gives "Printer 'Office' not found".
struct FailureText {
  PrintFailureKind kind;
  const char* before;  // the values' text, if any, follows
  const char* after;
};

// Searched in order by print_failure_text(), so the first row of a kind wins; a kind without a row
// is shown as its values alone.
constexpr FailureText TEXTS[] = {
    {PrintFailureKind::NoPrintersSelected, "No printers selected", ""},
    {PrintFailureKind::DownloadPdf, "Failed to download PDF: ", ""},
    {PrintFailureKind::DownloadImage, "Failed to download image: ", ""},
    {PrintFailureKind::ErrorStatus, "Server returned error code: ", ""},
    {PrintFailureKind::ReadPdfBody, "Failed to read PDF response bytes: ", ""},
    {PrintFailureKind::ReadImageBody, "Failed to read image response bytes: ", ""},
    {PrintFailureKind::DecodePdf, "Failed to decode base64 print data: ", ""},
    {PrintFailureKind::DecodeImage, "Failed to decode base64 image data: ", ""},
    {PrintFailureKind::DecodeRaw, "Failed to decode base64 raw data: ", ""},
    {PrintFailureKind::WriteTempPdf, "Failed to write temp PDF file: ", ""},
    {PrintFailureKind::WriteTempImage, "Failed to write temp image file: ", ""},
    {PrintFailureKind::HtmlRefused, HTML_REFUSAL, ""},
    // The listing's failure has one text whatever the spooler said; its words stay in the error record.
    {PrintFailureKind::DeviceListUnreadable, "Failed to enumerate printers: Failed to enum printer device", ""},
    {PrintFailureKind::PrinterNotFound, "Printer '", "' not found"},
    // Over CUPS the provider is the destination's details, and a ticket that cannot be built one whose
    // paper has no size: each step has that one reason.
    {PrintFailureKind::TicketNotCreated, "Failed to create print ticket: Failed to open print ticket provider", ""},
    {PrintFailureKind::TicketNotBuilt, "Failed to build print ticket: Failed to decode print ticket", ""},
    {PrintFailureKind::PdfPrintFailed, "PDF print failed: ", ""},
    {PrintFailureKind::ImagePrintFailed, "Image print failed: ", ""},
    {PrintFailureKind::RawPrintFailed, "Raw print failed: ", ""},
    {PrintFailureKind::DebugSaveFailed, "Failed to save debug print file: ", ""},
};

// The text of the values a kind carries; nothing for a value its text leaves out (an error record kept
// for diagnosis only).
struct DetailText {
  // Kept so that an overload can let the failure's kind decide whether its value is shown.
  PrintFailureKind kind;
  // No value: the kind's fixed text stands alone, e.g. "No printers selected".
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const std::string& words) const { return words; }
  std::string operator()(HttpStatus status) const { return platform::http_status_text(status.code); }
  std::string operator()(SizeLimit limit) const {
    // A limit of 1048576 bytes gives "the body is larger than 1048576 bytes, the most a download
    // may hold".
    return "the body is larger than " + std::to_string(limit.bytes) + " bytes, the most a download may hold";
  }
  std::string operator()(const Base64Failure& f) const { return base64_failure_text(f); }
  std::string operator()(const TempFileFailure& f) const { return temp_file_failure_text(f); }
  std::string operator()(const printers::PrintersError& e) const {
    // A printers error is shown only for a raw print failure; for any other kind it adds nothing,
    // so, for example, the device listing keeps its one fixed text.
    return kind == PrintFailureKind::RawPrintFailed ? printers::debug_printers_error(e) : std::string();
  }
  // PDF and image failures are rendered in their nested name-and-values form by the rendering()
  // overloads below.
  std::string operator()(const PdfPrintFailure& f) const { return rendering(f); }
  std::string operator()(const ImagePrintFailure& f) const { return rendering(f); }
};

}  // namespace

std::string print_failure_text(const PrintFailure& failure) {
  // std::visit picks the DetailText overload by which alternative the detail holds; the kind is
  // passed in for the overloads that depend on it.
  const std::string values = std::visit(DetailText{failure.kind}, failure.detail);
  for (const auto& row : TEXTS) {
    if (row.kind == failure.kind) return row.before + values + row.after;
  }
  // A kind missing from TEXTS is reported by the text of its values alone.
  return values;
}

std::string job_printed_text(std::string_view title, std::string_view printer) {
  // E.g. title "Report" on printer "Office" gives "Job 'Report' printed successfully on Office".
  return "Job '" + std::string(title) + "' printed successfully on " + std::string(printer);
}

std::string job_failed_text(std::string_view title, std::string_view printer, const PrintFailure& failure) {
  // The failure's full text follows the printer after ": ", with the same prefixes
  // print_failure_text() gives.
  return "Job '" + std::string(title) + "' failed on " + std::string(printer) + ": " + print_failure_text(failure);
}

std::string rendering(const SystemError& error) {
  char hex[16];
  // The code is written as eight zero-padded upper-case hex digits, e.g. 5 becomes "0x00000005";
  // the 16-byte buffer holds those ten characters and the terminator.
  std::snprintf(hex, sizeof hex, "0x%08X", error.code);
  // The words are chosen in order: an image failure's text if one is attached, else the error's
  // own words when the spooler refused nothing, else the refusal's fixed sentence.
  const std::string words = error.image                              ? image_failure_text(*error.image)
                            : error.refusal == SpoolerRefusal::None ? error.words
                                                                    : refusal_words(error.refusal);
  // E.g. Error { code: HRESULT(0x00000005), message: "The printer cannot be opened" }, the message
  // quoted by debug_quoted().
  return std::string("Error { code: HRESULT(") + hex + "), message: " + platform::debug_quoted(words) + " }";
}

std::string rendering(const PdfPrintFailure& f) {
  using K = PdfPrintFailure::Kind;
  // Each kind becomes its name with its numbers; the failures made in pdf_print.cpp pass -1 where
  // no system code is known, e.g. "EndDocFailed(-1)".
  switch (f.kind) {
    case K::FailedToOpenPrinter: return tuple("FailedToOpenPrinter", {});
    case K::FileIOError: return tuple("FileIOError", {file_error(static_cast<int>(f.first))});
    case K::PrintTicketError: return tuple("PrintTicketError", {tuple("FailedToCorrectDevMode", {})});
    case K::StartDocFailed: return tuple("StartDocFailed", {num(f.first)});
    case K::StartPageFailed: return tuple("StartPageFailed", {num(f.first), num(f.second)});
    case K::EndPageFailed: return tuple("EndPageFailed", {num(f.first), num(f.second)});
    case K::EndDocFailed: return tuple("EndDocFailed", {num(f.first)});
    case K::PdfiumLoadFailed: return tuple("PdfiumLoadFailed", {num(f.first)});
    case K::EmfCreateFailed: return tuple("EmfCreateFailed", {num(f.first)});
    case K::EmfPlaybackFailed: return tuple("EmfPlaybackFailed", {num(f.first)});
  }
  // Reached only for a kind the switch does not name, which gives an empty text.
  return {};
}

std::string rendering(const ImagePrintFailure& f) {
  using K = ImagePrintFailure::Kind;
  switch (f.kind) {
    case K::DxgiPrintContextError: {
      // Any context failure other than FailedToStartJob is named FailedToClosePrintControl; the
      // system error nests inside, e.g. "DxgiPrintContextError(FailedToStartJob(Error { ... }))".
      const char* name = f.context.kind == PrintContextFailure::Kind::FailedToStartJob ? "FailedToStartJob"
                                                                                       : "FailedToClosePrintControl";
      return tuple("DxgiPrintContextError", {tuple(name, {rendering(f.context.error)})});
    }
    // The path's errno is rendered like a file error, e.g. "InvalidPath(Os { code: 2, ... })".
    case K::InvalidPath: return tuple("InvalidPath", {file_error(f.errnum)});
    case K::FailedToOpenDocument: return tuple("FailedToOpenDocument", {rendering(f.error)});
    case K::RenderError: return tuple("RenderError", {rendering(f.error)});
  }
  return {};
}

std::string base64_failure_text(const Base64Failure& f) {
  using K = Base64Failure::Kind;
  switch (f.kind) {
    // The byte is printed as a decimal number, not as a character: byte 33 at offset 4 gives
    // "Invalid symbol 33, offset 4."
    case K::InvalidSymbol: return "Invalid symbol " + num(f.byte) + ", offset " + num(static_cast<long long>(f.offset)) + ".";
    case K::InvalidLastSymbol:
      return "Invalid last symbol " + num(f.byte) + ", offset " + num(static_cast<long long>(f.offset)) + ".";
    // This kind carries the input length in the offset field.
    case K::InvalidLength: return "Invalid input length: " + num(static_cast<long long>(f.offset));
    case K::InvalidPadding: return "Invalid padding";
  }
  return {};
}

std::string image_failure_text(const ImageFailure& f) {
  using K = ImageFailure::Kind;
  // values[i] in decimal; what each index holds is set by the kind, e.g. width, height and the
  // per-frame pixel limit for TooManyPixels.
  const auto n = [&](int i) { return std::to_string(f.values[i]); };
  switch (f.kind) {
    case K::Words: return f.words;
    case K::Undecodable: return "Failed to decode the image";
    case K::Incomplete: return "The image data ends before the image is complete";
    case K::TooManyPixels:
      return "Image of " + n(0) + " x " + n(1) + " pixels is too large to print: at most " + n(2) + " pixels per frame";
    case K::TooMuchToDraw:
      // The values are, in order, the frame count, the pixels of all frames, the pixel limit and
      // the frame limit.
      return "Image of " + n(0) + " frames is too large to print: " + n(1) + " pixels in all, at most " + n(2) +
             " pixels and " + n(3) + " frames per image";
    case K::MemoryBusy:
      // The single value is how long the image waited for memory, in milliseconds.
      return "Too many large images are printing at once: this one waited " + n(0) + " ms for memory to print it";
    case K::Vector:
      return "Vector images (SVG) are not printed: send the image as PNG or JPEG, or the document as a PDF";
    // The value is the scan limit the JPEG check refuses beyond.
    case K::TooManyScans: return "JPEG images of more than " + n(0) + " scans are not printed";
    case K::UnsupportedPixelLayout: return "Unsupported pixel layout";
    case K::NoFurtherFrame: return "The image has no further frame";
    case K::NotOriented: return "Failed to orient the image";
    case K::GifNoColormap: return "GIF image has no global colormap, and a frame inside it has no local colormap.";
    case K::GifBadCodeSize: return "GIF image is damaged: bad LZW code size";
    case K::GifBadCode: return "GIF image is damaged: bad LZW code";
    case K::GifNoFrame: return "The GIF image has no frame";
    case K::TiffNotOpened: return "Failed to open the TIFF image";
    case K::TiffNoPage: return "The TIFF image has no page";
    case K::TiffPageNotDecoded: return "Failed to decode a TIFF page";
    case K::TiffPageNotRead: return "Failed to read a TIFF page";
    case K::TiffPageSizeUnsupported: return "Unsupported TIFF page size";
  }
  return {};
}

std::string temp_file_failure_text(const TempFileFailure& f) {
  using K = TempFileFailure::Kind;
  switch (f.kind) {
    // An operating-system failure gives its message as it stands, and a refused folder gives the
    // folder's text alone, with no words added.
    case K::System: return f.os.message;
    case K::FolderRefused: return f.folder;
    case K::AgentEnding: return "the agent is ending";
    case K::AlreadyFinished: return "the file is closed";
  }
  // A kind the switch does not name gives an empty text, as in the other renderings.
  return {};
}

}  // namespace orvanel::printing

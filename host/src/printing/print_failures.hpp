// The one catalogue of the print path's failure texts. A step that fails answers a PrintFailure: its kind,
// and the values the kind's text needs (a printer name, the lower layer's own words, a decoder's offset, a
// typed PDF or image failure, the printer library's error record); the texts are made only here. The PDF
// and image failures render in their debug form: the name alone, or the name with its values in
// parentheses ("StartPageFailed(0, -1)"), nested failures in the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <printers/printers_error.hpp>

#include "platform/fd_io.hpp"
#include "platform/result.hpp"

namespace orvanel::printing {

inline constexpr const char* HTML_REFUSAL =
    "HTML printing is not supported natively on the client. Configure the broker to render the order to PDF "
    "and send a pdf_base64 or pdf_uri job instead.";

// Why an image cannot be printed: the lower layer's own words (gdk-pixbuf's, libtiff's, the system's, this
// program's own reading of a GIF), or one of the image path's reasons with its numbers.
struct ImageFailure {
  enum class Kind {
    Words,          // words
    Undecodable,    // nothing
    Incomplete,     // nothing
    TooManyPixels,  // width, height, the most pixels a frame may hold
    TooMuchToDraw,  // frames, pixels, the most pixels and frames an image may draw
    MemoryBusy,     // the milliseconds it waited
    Vector,         // nothing: a vector image (SVG), whose drawing nothing here can bound
    TooManyScans,   // the most scans a JPEG may have
    // The decoders' own reasons, where the lower layer said nothing.
    UnsupportedPixelLayout,
    NoFurtherFrame,
    NotOriented,
    GifNoColormap,
    GifBadCodeSize,
    GifBadCode,
    GifNoFrame,
    TiffNotOpened,
    TiffNoPage,
    TiffPageNotDecoded,
    TiffPageNotRead,
    TiffPageSizeUnsupported,
  };
  static ImageFailure Of(Kind kind) { return {kind, {}, {}}; }
  static ImageFailure Words(std::string words) { return {Kind::Words, std::move(words), {}}; }
  static ImageFailure Undecodable() { return {Kind::Undecodable, {}, {}}; }
  static ImageFailure Incomplete() { return {Kind::Incomplete, {}, {}}; }
  static ImageFailure TooManyPixels(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
    return {Kind::TooManyPixels, {}, {width, height, limit, 0}};
  }
  static ImageFailure TooMuchToDraw(std::uint64_t frames, std::uint64_t pixels, std::uint64_t max_pixels,
                                    std::uint64_t max_frames) {
    return {Kind::TooMuchToDraw, {}, {frames, pixels, max_pixels, max_frames}};
  }
  static ImageFailure MemoryBusy(std::uint64_t waited_ms) { return {Kind::MemoryBusy, {}, {waited_ms, 0, 0, 0}}; }
  static ImageFailure Vector() { return {Kind::Vector, {}, {}}; }
  static ImageFailure TooManyScans(std::uint64_t limit) { return {Kind::TooManyScans, {}, {limit, 0, 0, 0}}; }

  Kind kind;
  std::string words;
  std::uint64_t values[4];
};
// "Failed to decode the image", "Image of 5 x 5 pixels is too large to print: ...", ...
std::string image_failure_text(const ImageFailure& failure);

// A system error: an HRESULT and a message. The message is the lower layer's own words (a decoder's, cairo's),
// or, where this program stands for the spooler of an image job, one of its fixed refusals.
inline constexpr std::uint32_t E_FAIL_CODE = 0x80004005;
enum class SpoolerRefusal { None, PrinterNotOpened, DocumentRefused, WriteFailed, DocumentNotCompleted };
struct SystemError {
  std::uint32_t code = E_FAIL_CODE;
  std::string words;
  SpoolerRefusal refusal = SpoolerRefusal::None;
  std::optional<ImageFailure> image;  // in place of the words: the image's reason
};
inline SystemError system_error(std::uint32_t code, std::string words) {
  return SystemError{code, std::move(words), SpoolerRefusal::None, {}};
}
inline SystemError spooler_refusal(SpoolerRefusal refusal) { return SystemError{E_FAIL_CODE, {}, refusal, {}}; }
inline SystemError image_error(ImageFailure failure) {
  return SystemError{E_FAIL_CODE, {}, SpoolerRefusal::None, std::move(failure)};
}

// Failures of turning a finished ticket into the job's settings; over CUPS only a paper of no size.
enum class TicketConversionFailure { FailedToCorrectDevMode };

struct PdfPrintFailure {
  enum class Kind {
    FailedToOpenPrinter,
    FileIOError,       // first: the errno
    PrintTicketError,  // ticket
    StartDocFailed,    // first: the value returned
    StartPageFailed,   // first: the zero-based page, second: the value returned
    EndPageFailed,
    EndDocFailed,      // first: the value returned
    PdfiumLoadFailed,  // first: the engine's error code
    EmfCreateFailed,   // first: the zero-based page
    EmfPlaybackFailed,
  };
  static PdfPrintFailure FailedToOpenPrinter() { return {Kind::FailedToOpenPrinter}; }
  static PdfPrintFailure FileIOError(int errnum) { return {Kind::FileIOError, errnum}; }
  static PdfPrintFailure PrintTicketError(TicketConversionFailure f) { return {Kind::PrintTicketError, 0, 0, f}; }
  static PdfPrintFailure StartDocFailed(int value) { return {Kind::StartDocFailed, value}; }
  static PdfPrintFailure StartPageFailed(int page, int value) { return {Kind::StartPageFailed, page, value}; }
  static PdfPrintFailure EndPageFailed(int page, int value) { return {Kind::EndPageFailed, page, value}; }
  static PdfPrintFailure EndDocFailed(int value) { return {Kind::EndDocFailed, value}; }
  static PdfPrintFailure PdfiumLoadFailed(unsigned code) { return {Kind::PdfiumLoadFailed, code}; }
  static PdfPrintFailure EmfCreateFailed(int page) { return {Kind::EmfCreateFailed, page}; }
  static PdfPrintFailure EmfPlaybackFailed(int page) { return {Kind::EmfPlaybackFailed, page}; }

  Kind kind;
  long long first = 0;
  long long second = 0;
  TicketConversionFailure ticket = TicketConversionFailure::FailedToCorrectDevMode;
};

// The print-context failures that image printing wraps in DxgiPrintContextError: the job cannot be
// started, or not be completed.
struct PrintContextFailure {
  enum class Kind { FailedToStartJob, FailedToClosePrintControl };
  static PrintContextFailure FailedToStartJob(SystemError e) { return {Kind::FailedToStartJob, std::move(e)}; }
  static PrintContextFailure FailedToClosePrintControl(SystemError e) {
    return {Kind::FailedToClosePrintControl, std::move(e)};
  }
  Kind kind;
  SystemError error;
};

struct ImagePrintFailure {
  enum class Kind { DxgiPrintContextError, InvalidPath, FailedToOpenDocument, RenderError };
  static ImagePrintFailure DxgiPrintContextError(PrintContextFailure f) {
    return {Kind::DxgiPrintContextError, std::move(f)};
  }
  static ImagePrintFailure InvalidPath(int errnum) { return {Kind::InvalidPath, {}, {}, errnum}; }
  static ImagePrintFailure FailedToOpenDocument(SystemError e) { return {Kind::FailedToOpenDocument, {}, std::move(e)}; }
  static ImagePrintFailure RenderError(SystemError e) { return {Kind::RenderError, {}, std::move(e)}; }

  Kind kind;
  PrintContextFailure context{};  // DxgiPrintContextError
  SystemError error{};            // FailedToOpenDocument, RenderError
  int errnum = 0;                 // InvalidPath
};

// Why strict base64 text does not decode; offsets count bytes of the text from 0.
struct Base64Failure {
  enum class Kind { InvalidSymbol, InvalidLastSymbol, InvalidLength, InvalidPadding };
  Kind kind;
  unsigned byte = 0;        // the offending byte (the symbol kinds)
  std::size_t offset = 0;   // its offset, or the length the decoder counted (InvalidLength)
};

// An answer outside 2xx, by its status code.
struct HttpStatus {
  long code;
};
// A body larger than a download may hold, by the limit it passed.
struct SizeLimit {
  std::uint64_t bytes;
};

// Why a job's temporary file cannot be made or written: the system's error, the private folder's refusal
// (its words name the folder and why: a link, another user's, open to others), the agent ending, or bytes
// after the file was finished.
struct TempFileFailure {
  enum class Kind { System, FolderRefused, AgentEnding, AlreadyFinished };
  static TempFileFailure System(platform::OsError e) { return {Kind::System, std::move(e), {}}; }
  static TempFileFailure FolderRefused(std::string words) { return {Kind::FolderRefused, {}, std::move(words)}; }
  static TempFileFailure AgentEnding() { return {Kind::AgentEnding, {}, {}}; }
  static TempFileFailure AlreadyFinished() { return {Kind::AlreadyFinished, {}, {}}; }

  Kind kind;
  platform::OsError os;  // System
  std::string folder;    // FolderRefused
};

enum class PrintFailureKind {
  NoPrintersSelected,    // nothing
  DownloadPdf,           // the HTTP client's words
  DownloadImage,
  ErrorStatus,           // HttpStatus
  ReadPdfBody,           // the HTTP client's words, or the SizeLimit passed
  ReadImageBody,
  DecodePdf,             // Base64Failure
  DecodeImage,
  DecodeRaw,
  WriteTempPdf,          // TempFileFailure
  WriteTempImage,
  HtmlRefused,           // nothing
  DeviceListUnreadable,  // the printer library's error
  PrinterNotFound,       // the printer name as targeted
  TicketNotCreated,      // the printer library's error
  TicketNotBuilt,
  PdfPrintFailed,        // PdfPrintFailure
  ImagePrintFailed,      // ImagePrintFailure
  RawPrintFailed,        // the printer library's error
  DebugSaveFailed,       // the file error's words
};

using FailureDetail = std::variant<std::monostate, std::string, HttpStatus, SizeLimit, Base64Failure, TempFileFailure,
                                   printers::PrintersError, PdfPrintFailure, ImagePrintFailure>;

struct PrintFailure {
  PrintFailureKind kind;
  FailureDetail detail;
};

// Success, or the failure of the step that failed.
using PrintStatus = Result<void, PrintFailure>;

inline PrintFailure print_failure(PrintFailureKind kind, FailureDetail detail = {}) {
  return PrintFailure{kind, std::move(detail)};
}

// The fixed text of the kind around its values: "Printer 'X' not found", "Raw print failed: ...".
std::string print_failure_text(const PrintFailure& failure);

// The print-log entry's message for one printer's run.
std::string job_printed_text(std::string_view title, std::string_view printer);
std::string job_failed_text(std::string_view title, std::string_view printer, const PrintFailure& failure);

// The debug renderings alone, as they follow "PDF print failed: " and the like.
std::string rendering(const PdfPrintFailure& failure);
std::string rendering(const ImagePrintFailure& failure);
std::string rendering(const SystemError& error);
// The decoder's text: "Invalid symbol 10, offset 4.", "Invalid input length: 5", "Invalid padding".
std::string base64_failure_text(const Base64Failure& failure);
// The temporary file's reason: the system's words ("File too large (os error 27)"), the folder's, or "the
// agent is ending".
std::string temp_file_failure_text(const TempFileFailure& failure);

}  // namespace orvanel::printing

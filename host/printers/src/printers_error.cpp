// The library's error record and its debug text, which the print log and the broker read.
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/debug_text.hpp"
#include "printers/printers.hpp"

namespace orvanel::printers {

namespace {

// Backtraces are captured only when ORVANEL_BACKTRACE is exactly "1"; any other value, such as
// "true" or "01", leaves them off. The variable is read again for every error made.
bool capture_enabled() {
  const char* value = std::getenv("ORVANEL_BACKTRACE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// "module(mangled+0x1f) [0x...]" with the symbol demangled when it can be.
std::string frame_text(const char* raw) {
  std::string frame(raw);
  const auto open = frame.find('(');
  // The '+' is searched for from the '(' onward, so a '+' in the module path before it is not
  // taken as the start of the offset.
  const auto plus = frame.find('+', open == std::string::npos ? 0 : open);
  // A line with no '(', no '+' offset, or an empty symbol as in "module(+0x1f)" is kept unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  // A nonzero status means the symbol did not demangle, for example a plain C name, so the raw
  // line is kept.
  if (status != 0 || !demangled) return frame;
  // Example: "lib(_Z3foov+0x1f) [0x...]" becomes "lib(foo()+0x1f) [0x...]".
  return frame.substr(0, open + 1) + demangled.get() + frame.substr(plus);
}

std::string capture_backtrace() {
  if (!capture_enabled()) return "<disabled>";
  void* frames[64];
  // At most 64 frames are recorded, so deeper stacks are cut off.
  const int count = ::backtrace(frames, 64);
  if (count <= 0) return "<unsupported>";
  // backtrace_symbols returns one malloc'd block that holds the array and its strings, so a single
  // free releases them all.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  if (!symbols) return "<unsupported>";
  std::string text = "Backtrace [";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += "{ fn: " + platform::debug_quoted(frame_text(symbols.get()[i])) + " }";
  }
  text += "]";
  return text;
}

}  // namespace

PrintersError make_printers_error(std::string message, PrintersErrorKind kind) {
  return PrintersError{std::move(message), kind, capture_backtrace()};
}

std::string debug_printers_error_kind(PrintersErrorKind kind) {
  switch (kind) {
    case PrintersErrorKind::FileFailure:
      return "FileFailure";
    case PrintersErrorKind::PrintFailure:
      return "PrintFailure";
    case PrintersErrorKind::GenericFailure:
      return "GenericFailure";
    case PrintersErrorKind::ConverterFailure:
      return "ConverterFailure";
    case PrintersErrorKind::JobFailure:
      return "JobFailure";
  }
  // Reached only for a value outside the listed enumerators, which then reads as GenericFailure.
  return "GenericFailure";
}

std::string debug_printers_error(const PrintersError& error) {
  return "PrintersError { message: " + platform::debug_quoted(error.message) +
         ", failure: " + debug_printers_error_kind(error.failure) + ", backtrace: " + error.backtrace + " }";
}

}  // namespace orvanel::printers

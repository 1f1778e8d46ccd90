// The printer library's error record: what failed, its kind, and the stack where it was made. The library
// reports every failure so, never as a text; its debug text is what the print log shows of it.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace orvanel::printers {

enum class PrintersErrorKind { FileFailure, PrintFailure, GenericFailure, ConverterFailure, JobFailure };

struct PrintersError {
  std::string message;  // what failed: a spooler step, or the spooler's own words
  PrintersErrorKind failure = PrintersErrorKind::GenericFailure;
  std::string backtrace;  // "<disabled>" unless ORVANEL_BACKTRACE=1
};

// An error of the given kind, with the stack captured now when ORVANEL_BACKTRACE=1.
PrintersError make_printers_error(std::string message, PrintersErrorKind kind);

std::string debug_printers_error_kind(PrintersErrorKind kind);
std::string debug_printers_error(const PrintersError& error);

// Success, or the error of the step that failed.
using PrintersStatus = Result<void, PrintersError>;

}  // namespace orvanel::printers

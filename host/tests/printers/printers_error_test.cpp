// Tests of the printer library's error kinds and the backtrace switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "printers/printers.hpp"

namespace orvanel::printers {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each kind's text is its enumerator name.
TEST(PrintersError, KindNames) {
  EXPECT_EQ(debug_printers_error_kind(PrintersErrorKind::FileFailure), "FileFailure");
  EXPECT_EQ(debug_printers_error_kind(PrintersErrorKind::PrintFailure), "PrintFailure");
  EXPECT_EQ(debug_printers_error_kind(PrintersErrorKind::GenericFailure), "GenericFailure");
  EXPECT_EQ(debug_printers_error_kind(PrintersErrorKind::ConverterFailure), "ConverterFailure");
  EXPECT_EQ(debug_printers_error_kind(PrintersErrorKind::JobFailure), "JobFailure");
}

TEST(PrintersError, CaptureIsOffUnlessTheSwitchIsExactlyOne) {
  // Unset, empty, "0", "true", "full" and " 1" all leave capture off. Only the exact string "1"
  // turns it on.
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", "full", " 1"}) {
    EnvGuard env("ORVANEL_BACKTRACE", value);
    EXPECT_EQ(
        debug_printers_error(make_printers_error("StartDocPrinterW failed", PrintersErrorKind::JobFailure)),
        "PrintersError { message: \"StartDocPrinterW failed\", failure: JobFailure, backtrace: <disabled> }")
        << (value ? value : "(unset)");
  }
}

TEST(PrintersError, CaptureWhenSwitchedOn) {
  EnvGuard env("ORVANEL_BACKTRACE", "1");
  const PrintersError error = make_printers_error("OpenPrinterW failed", PrintersErrorKind::JobFailure);
  // Frames are written as "{ fn: "..." }" inside "Backtrace [" ... "]".
  EXPECT_THAT(error.backtrace, StartsWith("Backtrace [{ fn: \""));
  EXPECT_EQ(error.backtrace.back(), ']');
  EXPECT_THAT(error.backtrace, HasSubstr("\" }, { fn: \""));  // more than one frame
  const std::string text = debug_printers_error(error);
  EXPECT_THAT(text, StartsWith("PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, "
                               "backtrace: Backtrace ["));
  // The backtrace is the last field, so the text ends with its bracket and the closing brace.
  EXPECT_EQ(text.substr(text.size() - 3), "] }");
}

TEST(PrintersError, MessageIsQuotedSafely) {
  // The backtrace text is given directly, so the output is fixed.
  const PrintersError error{"say \"hi\"\\\n\x01", PrintersErrorKind::PrintFailure, "<disabled>"};
  EXPECT_EQ(debug_printers_error(error),
            "PrintersError { message: \"say \\\"hi\\\"\\\\\\n\\u{1}\", failure: PrintFailure, backtrace: "
            "<disabled> }");
}

}  // namespace
}  // namespace orvanel::printers

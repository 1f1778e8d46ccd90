// Tests of a CUPS queue's status word from its state, reasons and acceptance.
#include <gtest/gtest.h>

#include "printers/cups_spooler.hpp"
#include "printers/printers.hpp"

namespace orvanel::printers {
namespace {

// The printer-state values of IPP: idle, processing and stopped.
constexpr int kIdle = 3;
constexpr int kProcessing = 4;
constexpr int kStopped = 5;

TEST(CupsStatusWord, FromStateReasonsAndAcceptance) {
  struct Case {
    int state;
    const char* reasons;
    bool accepting;
    std::uint32_t word;
    const char* text;
  };
  // Reason flags are ORed together. For example, a jam, low toner and an open cover give 0x8 |
  // 0x20000 | 0x400000 = 0x420008. That reads Paused, because the jam rule outranks the door rule,
  // while without the jam the same word reads Offline. A stopped, rejecting queue that is also out
  // of media gives 0x1 | 0x10 | 0x1000 = 0x1011.
  const Case cases[] = {
      {kIdle, "none", true, 0x0, "Idle"},
      {kIdle, "", true, 0x0, "Idle"},
      {kProcessing, "none", true, 0x400, "Printing"},
      {kStopped, "paused", true, 0x1, "Paused"},  // cupsdisable
      {kStopped, "none", true, 0x1, "Paused"},
      {kIdle, "none", false, 0x1000, "Offline"},  // cupsreject
      {kProcessing, "none", false, 0x1400, "Printing"},
      {kIdle, "offline-report", true, 0x80, "Offline"},
      {kIdle, "offline", true, 0x80, "Offline"},
      {kProcessing, "offline-report", true, 0x480, "Offline"},
      {kIdle, "media-jam-error", true, 0x8, "Paused"},
      {kIdle, "media-empty-warning", true, 0x10, "Paused"},
      {kIdle, "media-needed", true, 0x10, "Paused"},
      {kIdle, "toner-low-report", true, 0x20000, "Unknown"},
      {kIdle, "toner-empty-error", true, 0x40000, "Unknown"},
      {kIdle, "marker-supply-empty-warning", true, 0x40000, "Unknown"},
      {kIdle, "door-open-report", true, 0x400000, "Offline"},
      {kIdle, "cover-open", true, 0x400000, "Offline"},
      {kIdle, "media-jam-error,toner-low-warning,cover-open-report", true, 0x420008, "Paused"},
      {kIdle, "toner-low-warning,cover-open-report", true, 0x420000, "Offline"},
      {kStopped, "paused,media-empty-error", false, 0x1011, "Paused"},
      // Unknown reasons, and near misses of known ones, set nothing.
      {kIdle, "marker-supply-low-warning,cups-waiting-for-job-completed,other", true, 0x0, "Idle"},
      {kIdle, "offline-reports,xoffline,media-jam-", true, 0x0, "Idle"},
      {kIdle, "-report", true, 0x0, "Idle"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case's state, reasons and acceptance.
    SCOPED_TRACE(::testing::Message() << c.state << " '" << c.reasons << "' " << c.accepting);
    const std::uint32_t word = cups_status_word(c.state, c.reasons, c.accepting);
    EXPECT_EQ(word, c.word);
    // The word alone decides the text, through printer_condition.
    EXPECT_STREQ(PRINTER_STATUS_NAMES[printer_condition(word)], c.text);
  }
}

}  // namespace
}  // namespace orvanel::printers

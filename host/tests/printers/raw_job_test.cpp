// Raw spooler jobs over a fake spooler: datatype, copies, document name and each failing step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "env_guard.hpp"
#include "fake_spooler.hpp"
#include "printers/printers.hpp"

namespace orvanel::printers {
namespace {

using ::testing::ElementsAre;
using testing::FakeSpooler;
using ::testing::IsEmpty;

// The payload holds an ESC byte, a zero byte and 0xFF, so any step that handled it as a C string
// or as text would cut or change it; kPayloadText is the same bytes as a std::string so pages can
// be compared directly.
const std::vector<std::uint8_t> kPayload = {0x1B, '@', 'H', 'i', 0x00, 0xFF, '\n'};
const std::string kPayloadText(kPayload.begin(), kPayload.end());

// Uses the given name for the record's first two fields; OpensByOpenName shows that open_name, not
// name, decides which printer is opened.
PrinterRecord record_for(const std::string& name) {
  return PrinterRecord{name, name, false, {"none"}, 0};
}

class RawJob : public ::testing::Test {
 protected:
  // The fake lists only "Front", and with listed_only set other names cannot be opened, which
  // PrinterThatCannotBeOpened relies on when it asks for "Nope".
  RawJob() {
    fake.entries = {{"Front", 0}};
    fake.listed_only = true;
  }

  // Every fixture job goes to the "Front" record, with the shared payload unless a test passes its
  // own bytes.
  Result<JobId, PrintersError> print(const RawJobOptions& options,
                                           const std::vector<std::uint8_t>& data = kPayload) {
    return print_raw_bytes(fake, record_for("Front"), data, options);
  }

  FakeSpooler fake;
  // Unsets ORVANEL_BACKTRACE while the fixture lives, so an error's debug text ends in "backtrace:
  // <disabled>" as the expected strings say.
  EnvGuard no_backtrace{"ORVANEL_BACKTRACE", nullptr};
};

// With no name given, the document is named by the wall clock in milliseconds since the epoch; the
// test reads the clock before and after the call and requires the name to fall between the two
// readings.
TEST_F(RawJob, NoPropertiesGivesOneRawPageNamedByTheClock) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto result = print({});
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 41u);
  ASSERT_EQ(fake.documents.size(), 1u);
  const auto& doc = fake.documents[0];
  EXPECT_EQ(doc.printer, "Front");
  EXPECT_EQ(doc.datatype, "RAW");
  EXPECT_THAT(doc.options, IsEmpty());
  EXPECT_THAT(doc.pages, ElementsAre(kPayloadText));
  EXPECT_TRUE(doc.ended);
  ASSERT_FALSE(doc.name.empty());
  // The name must be digits only, so std::stoll below reads the whole of it rather than a leading
  // part.
  EXPECT_EQ(doc.name.find_first_not_of("0123456789"), std::string::npos) << doc.name;
  EXPECT_GE(std::stoll(doc.name), before);
  EXPECT_LE(std::stoll(doc.name), after);
  EXPECT_EQ(fake.closed, 1);
}

TEST_F(RawJob, JobNameAndDocumentFormat) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> properties;
    const char* datatype;
  };
  // Only the exact key "document-format" sets the datatype, and a later pair overrides an earlier
  // one; a key that differs in case or has a trailing space leaves the default "RAW".
  const Case cases[] = {
      {{{"document-format", "application/pdf"}}, "application/pdf"},
      {{{"document-format", "TEXT"}, {"document-format", "XPS_PASS"}}, "XPS_PASS"},  // the last wins
      {{{"Document-Format", "TEXT"}}, "RAW"},                                        // case matters
      {{{"document-format ", "TEXT"}, {"media", "a4"}}, "RAW"},
  };
  for (const auto& c : cases) {
    fake.documents.clear();
    // Options are the job name followed by the property pairs.
    ASSERT_TRUE(print({"Orvanel raw job", c.properties}).ok());
    ASSERT_EQ(fake.documents.size(), 1u);
    EXPECT_EQ(fake.documents[0].datatype, c.datatype);
    EXPECT_EQ(fake.documents[0].name, "Orvanel raw job");
    // Properties shape the document only; none reaches the spooler as a job option.
    EXPECT_THAT(fake.documents[0].options, IsEmpty());
  }
}

TEST_F(RawJob, CopiesArePagesOfTheWholePayloadInOneDocument) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> properties;
    std::size_t pages;
  };
  // Each copy is one page carrying the whole payload; "0" and negative counts give no page, while
  // a value parse_copies rejects, or a key that is not exactly "copies", leaves the count as it
  // was (1 by default, or 2 after an earlier "copies=2").
  const Case cases[] = {
      {{{"copies", "3"}}, 3},
      {{{"copies", "+2"}}, 2},
      {{{"copies", "0002"}}, 2},
      {{{"copies", "0"}}, 0},
      {{{"copies", "-4"}}, 0},
      {{{"copies", "2"}, {"copies", "x"}}, 2},  // a bad value keeps what an earlier pair set
      {{{"copies", "2"}, {"copies", "1"}}, 1},
      {{{"Copies", "3"}}, 1},
      {{{"copies", " 3"}}, 1},
  };
  for (const auto& c : cases) {
    fake.documents.clear();
    const auto result = print({"job", c.properties});
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(fake.documents.size(), 1u);
    const auto& doc = fake.documents[0];
    // Printing the last pair makes a failing line point to its case.
    EXPECT_EQ(doc.pages.size(), c.pages) << c.properties.back().first << "=" << c.properties.back().second;
    for (const auto& page : doc.pages) EXPECT_EQ(page, kPayloadText);
    EXPECT_TRUE(doc.ended);  // no page at all still makes a whole document
  }
}

TEST(ParseCopies, SignedDecimal32) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Only an optional sign followed by ASCII digits is accepted, leading zeros included, within the
  // signed 32-bit range. The minimum is written as -2147483647 - 1 because 2147483648 on its own
  // does not fit in an int32.
  const Case cases[] = {
      {"3", 3},
      {"+3", 3},
      {"-3", -3},
      {"007", 7},
      {"0", 0},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"+0002147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"--3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3a", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"3.0", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is not a digit here
  };
  for (const auto& c : cases) EXPECT_EQ(parse_copies(c.text), c.value) << "'" << c.text << "'";
}

TEST_F(RawJob, EmptyPayloadStillWritesEveryPage) {
  // Even with an empty payload, each of the two copies still gets a started and ended page, so two
  // empty pages are expected.
  ASSERT_TRUE(print({"job", {{"copies", "2"}}}, {}).ok());
  ASSERT_EQ(fake.documents.size(), 1u);
  EXPECT_THAT(fake.documents[0].pages, ElementsAre("", ""));
  EXPECT_TRUE(fake.documents[0].ended);
}

TEST_F(RawJob, OpensByOpenName) {
  fake.entries.push_back({"Back", 0});
  PrinterRecord record = record_for("Front");
  record.open_name = "Back";
  // The fake must be asked to open "Back", the record's open_name, even though the record's name
  // is "Front".
  ASSERT_TRUE(print_raw_bytes(fake, record, kPayload, {}).ok());
  EXPECT_THAT(fake.opened, ElementsAre("Back"));
}

TEST_F(RawJob, PrinterThatCannotBeOpened) {
  // A failed open is reported as JobFailure with the spooler call's name as the message, and no
  // document is started.
  const auto result = print_raw_bytes(fake, record_for("Nope"), kPayload, {});
  ASSERT_FALSE(result.ok());
  const auto& error = result.failure();
  EXPECT_EQ(error.failure, PrintersErrorKind::JobFailure);
  EXPECT_EQ(debug_printers_error(error),
            "PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, backtrace: <disabled> }");
  EXPECT_THAT(fake.documents, IsEmpty());
}

// When the document is refused, the printer that was opened is still closed exactly once, and no
// page is written.
TEST_F(RawJob, RefusedDocumentClosesThePrinter) {
  fake.refuse_documents = true;
  const auto result = print({"job", {{"copies", "3"}}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(
      debug_printers_error(result.failure()),
      "PrintersError { message: \"StartDocPrinterW failed\", failure: JobFailure, backtrace: <disabled> }");
  EXPECT_EQ(fake.closed, 1);
  EXPECT_THAT(fake.documents, IsEmpty());
}

// A job whose bytes did not all reach the spooler is an error, not a printed job; the document is
// left unended so that the printer cancels it on close.
TEST_F(RawJob, FailedStepIsReportedAndEndsTheJob) {
  // step points at the one failure flag that this case turns on.
  struct Case {
    bool FakeSpooler::*step;
    const char* message;
    std::size_t pages;
  };
  // Expected pages after each failure with three copies: a failing start page stops before any
  // page (0); a failing write or end page stops within the first copy (1); a failing end of
  // document comes after all three pages (3).
  const Case cases[] = {
      {&FakeSpooler::fail_start_page, "StartPagePrinter failed", 0},
      {&FakeSpooler::fail_write, "WritePrinter failed", 1},
      {&FakeSpooler::fail_end_page, "EndPagePrinter failed", 1},
      {&FakeSpooler::fail_end_doc, "EndDocPrinter failed", 3},
  };
  for (const auto& c : cases) {
    fake.documents.clear();
    // The fixture's fake lives through every case, so its records and flags are reset before each
    // one.
    fake.closed = 0;
    fake.fail_start_page = fake.fail_write = fake.fail_end_page = fake.fail_end_doc = false;
    fake.*c.step = true;
    const auto result = print({"job", {{"copies", "3"}}});
    ASSERT_FALSE(result.ok()) << c.message;
    const auto& error = result.failure();
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.failure, PrintersErrorKind::JobFailure);
    ASSERT_EQ(fake.documents.size(), 1u);
    EXPECT_EQ(fake.documents[0].pages.size(), c.pages) << c.message;
    // In every failure case the document stays unended and the printer is closed once.
    EXPECT_FALSE(fake.documents[0].ended);
    EXPECT_EQ(fake.closed, 1);
  }
}

}  // namespace
}  // namespace orvanel::printers

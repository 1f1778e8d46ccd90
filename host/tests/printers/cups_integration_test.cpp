// The printer library against a real cupsd of its own, with printers whose output is read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "cups_fixture.hpp"
#include "env_guard.hpp"
#include "printers/cups_spooler.hpp"
#include "printers/printers.hpp"

namespace orvanel::printers {
namespace {

using orvanel::testing::CupsFixture;
using orvanel::testing::kJobCanceled;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the string's chars one by one into bytes. The range covers the string's full size, so
// embedded zero bytes and high bytes survive.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Every byte value, so that nothing on the way may treat the payload as text.
std::vector<std::uint8_t> all_byte_values() {
  // Three rounds of 0 to 255 give 768 bytes, and each value appears three times.
  std::vector<std::uint8_t> data;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<std::uint8_t>(b));
  }
  return data;
}

// Each test gets its own cupsd, started in SetUp. spooler_ and no_backtrace_ are set up when the
// fixture is constructed, which is before SetUp runs. Members are destroyed in reverse order:
// cups_ goes first, then the environment guard, then the spooler.
class Cups : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = CupsFixture::start();
    // A fatal failure here ends SetUp, and gtest then skips the test body. The body therefore
    // never dereferences a null cups_.
    ASSERT_TRUE(started.ok()) << started.error();
    cups_ = std::move(*started);
  }

  // Dereferences without a check, so it is valid only after a successful SetUp.
  CupsFixture& cups() { return *cups_; }

  std::unique_ptr<Spooler> spooler_ = make_cups_spooler();

  // A failed ASSERT inside a void helper returns only from the helper. The calling test goes on,
  // and its later steps are what fail.
  void add_raw(const std::string& name) { ASSERT_TRUE(cups().add_raw_queue(name).ok()) << name; }

  // Lists the queues again on every call and returns the first record with exactly that name.
  // Changes made to a queue after an earlier listing are therefore seen.
  std::optional<PrinterRecord> record_named(const std::string& name) {
    for (auto& record : list_system_printers(*spooler_)) {
      if (record.name == name) return record;
    }
    return std::nullopt;
  }

  // Looks the printer up, then prints through print_raw_bytes. Any failure records a non-fatal
  // failure, with the cupsd log tail attached, and yields 0. Callers guard with ASSERT_GT(id, 0u).
  JobId print_ok(const std::string& printer, const std::vector<std::uint8_t>& data,
                 const RawJobOptions& options) {
    const auto record = find_system_printer(*spooler_, printer);
    EXPECT_TRUE(record) << printer << " not found";
    if (!record) return 0;
    auto result = print_raw_bytes(*spooler_, *record, data, options);
    if (!result) {
      ADD_FAILURE() << debug_printers_error(result.failure()) << "\n" << cups().log_tail();
      return 0;
    }
    return result.value();
  }

  // Returns the empty string when the output cannot be fetched. The failure is already recorded,
  // and the caller's comparison fails too instead of dereferencing an error.
  std::string output_of(JobId id) {
    auto bytes = cups().job_output(static_cast<int>(id));
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes.ok() ? *bytes : std::string();
  }

  // Keeps ORVANEL_BACKTRACE unset for the test. Error texts are then compared whole with
  // "backtrace: <disabled>", because capture is on only when the variable is exactly "1".
  EnvGuard no_backtrace_{"ORVANEL_BACKTRACE", nullptr};
  std::unique_ptr<CupsFixture> cups_;
};

// On a raw queue and on a queue with a driver alike: raw data passes no filter.
TEST_F(Cups, RawJobReachesThePrinterUnchangedUnderItsName) {
  // A raw queue with no driver, the first of the two queues that the loop below prints to.
  add_raw("Front");
  // The second queue has a PPD with a PDF filter, so the same bytes coming back unchanged shows
  // that raw data goes past the queue's filter.
  ASSERT_TRUE(cups().add_ppd_queue("Driven", CupsFixture::pdf_filtered_ppd("A4")).ok());
  const auto payload = all_byte_values();
  for (const char* printer : {"Front", "Driven"}) {
    // The options are a job name and an empty option list. The name is checked against the job
    // record after the output has been read.
    const JobId id = print_ok(printer, payload, {"Orvanel raw job", {}});
    ASSERT_GT(id, 0u) << printer;
    // The whole 768-byte payload, zero bytes included, must match byte for byte. std::string is
    // built from the byte range, so embedded zeros are kept.
    EXPECT_EQ(output_of(id), std::string(payload.begin(), payload.end())) << printer;
    const auto job = cups().wait_for_job(static_cast<int>(id));
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_EQ(job->name, "Orvanel raw job");
    EXPECT_EQ(job->printer, printer);
  }
}

// Three copies must show up as the payload three times within one job, and the sink sees a single
// connection rather than three.
TEST_F(Cups, ThreeCopiesAreOneJobHoldingThePayloadThrice) {
  add_raw("Front");
  const auto payload = bytes_of("\x1B@label\n");
  const JobId id = print_ok("Front", payload, {"Three", {{"copies", "3"}}});
  ASSERT_GT(id, 0u);
  EXPECT_EQ(output_of(id), "\x1B@label\n\x1B@label\n\x1B@label\n");
  // One connection to the sink means the copies were made inside one job, not sent as separate
  // jobs.
  EXPECT_EQ(cups().sink_connections("Front").size(), 1u);
}

// Measured in milliseconds since the epoch, before the job is sent.
TEST_F(Cups, UnnamedJobIsNamedByTheClock) {
  add_raw("Front");
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Default options give no job name, so the library has to supply one.
  const JobId id = print_ok("Front", bytes_of("x"), {});
  ASSERT_GT(id, 0u);
  EXPECT_EQ(output_of(id), "x");
  const auto job = cups().wait_for_job(static_cast<int>(id));
  ASSERT_TRUE(job.ok()) << job.error();
  ASSERT_FALSE(job->name.empty());
  // The name must be digits only; the empty case is excluded just above. This also makes sure
  // std::stoll cannot throw on it.
  EXPECT_EQ(job->name.find_first_not_of("0123456789"), std::string::npos) << job->name;
  // The lower bound is in milliseconds, so a name counted in a coarser unit such as seconds would
  // fall below it. The test still passes the print_ok check before this.
  EXPECT_GE(std::stoll(job->name), before);
}

// CUPS takes no document without data: such a job is withdrawn, and it succeeds, having printed
// all it was given.
TEST_F(Cups, NothingToPrintSucceedsWithoutReachingThePrinter) {
  add_raw("Front");
  // Data is present, but zero copies means there is nothing to send.
  const RawJobOptions no_copies{"none", {{"copies", "0"}}};
  for (const auto& [data, options] :
       {std::pair{std::string(), RawJobOptions{"empty", {}}}, std::pair{std::string("data"), no_copies}}) {
    // Both cases, empty data and zero copies, still get a job id greater than 0. The job then ends
    // canceled.
    const JobId id = print_ok("Front", bytes_of(data), options);
    ASSERT_GT(id, 0u);
    const auto job = cups().wait_for_job(static_cast<int>(id));
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_EQ(job->state, kJobCanceled);
  }
  // Neither withdrawn job opened a connection to the printer's sink.
  EXPECT_THAT(cups().sink_connections("Front"), IsEmpty());
  // The queue goes on printing.
  const JobId id = print_ok("Front", bytes_of("after"), {"after", {}});
  // A plain job sent after the two withdrawn ones comes out whole.
  EXPECT_EQ(output_of(id), "after");
}

// The bogus format passes the open and fails at the start of the document, so the failure text
// names StartDocPrinterW and not OpenPrinterW.
TEST_F(Cups, UnsupportedDocumentFormatIsRefusedAtTheStart) {
  add_raw("Front");
  const auto record = find_system_printer(*spooler_, "Front");
  ASSERT_TRUE(record);
  const auto result = print_raw_bytes(*spooler_, *record, bytes_of("x"),
                                      {"bogus", {{"document-format", "application/x-orvanel-bogus"}}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().message, "StartDocPrinterW failed");
  // "raw" in any case is the raw datatype.
  const JobId id = print_ok("Front", bytes_of("lower"), {"lower", {{"document-format", "raw"}}});
  EXPECT_EQ(output_of(id), "lower");
}

TEST_F(Cups, ListingShowsStatesAndTheOneDefault) {
  // Six raw queues created in an order that is not alphabetical.
  for (const char* name : {"Alpha", "Apex", "Paused", "Rejecting", "Jammed", "Unplugged"}) add_raw(name);
  // A class of two queues is listed as a printer of its own, "Pool".
  ASSERT_TRUE(cups().add_class("Pool", {"Alpha", "Apex"}).ok());
  ASSERT_TRUE(cups().set_default("Apex").ok());
  ASSERT_TRUE(cups().disable("Paused").ok());
  ASSERT_TRUE(cups().reject("Rejecting").ok());
  ASSERT_TRUE(cups().set_state_reasons("Jammed", {"media-jam-error", "toner-low-warning"}).ok());
  ASSERT_TRUE(cups().set_state_reasons("Unplugged", {"offline-report"}).ok());

  // Each record's condition indexes PRINTER_STATUS_NAMES.
  const auto records = list_system_printers(*spooler_);
  std::vector<std::string> names, statuses, defaults;
  for (const auto& r : records) {
    names.push_back(r.name);
    statuses.push_back(PRINTER_STATUS_NAMES[r.condition]);
    if (r.is_default) defaults.push_back(r.name);
    // Every queue is opened by the same name it is listed under.
    EXPECT_EQ(r.open_name, r.name);
  }
  // The listing comes back sorted by name, not in creation order. Pool appears between Paused and
  // Rejecting.
  EXPECT_THAT(names, ElementsAre("Alpha", "Apex", "Jammed", "Paused", "Pool", "Rejecting", "Unplugged"));
  // A disabled queue and a jammed one read Paused. A rejecting queue (not_available) and an
  // offline one read Offline. The class reads Idle like its members.
  EXPECT_THAT(statuses, ElementsAre("Idle", "Idle", "Paused", "Paused", "Idle", "Offline", "Offline"));
  EXPECT_THAT(defaults, ElementsAre("Apex"));
  EXPECT_THAT(record_named("Paused")->status_flag_names, ElementsAre("paused"));
  EXPECT_THAT(record_named("Rejecting")->status_flag_names, ElementsAre("not_available"));
  // Two state reasons give two flag names, in the table's bit order.
  EXPECT_THAT(record_named("Jammed")->status_flag_names, ElementsAre("paper_jam", "toner_low"));
  EXPECT_THAT(record_named("Unplugged")->status_flag_names, ElementsAre("offline"));
  // A queue with no flags reports the single name "none".
  EXPECT_THAT(record_named("Alpha")->status_flag_names, ElementsAre("none"));
  // A lookup by name answers the very record the listing holds, state, flags and default included.
  for (const auto& r : records) EXPECT_EQ(find_system_printer(*spooler_, r.name), r) << r.name;

  // After enable and accept, record_named lists again, so both queues are seen back at Idle.
  ASSERT_TRUE(cups().enable("Paused").ok());
  ASSERT_TRUE(cups().accept("Rejecting").ok());
  EXPECT_EQ(PRINTER_STATUS_NAMES[record_named("Paused")->condition], std::string("Idle"));
  EXPECT_EQ(PRINTER_STATUS_NAMES[record_named("Rejecting")->condition], std::string("Idle"));
}

// A fresh server has no queues. Its only queue is not made the default on its own.
TEST_F(Cups, NoQueuesAndNoDefault) {
  EXPECT_THAT(list_system_printers(*spooler_), IsEmpty());
  add_raw("Only");
  const auto records = list_system_printers(*spooler_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].is_default);
}

TEST_F(Cups, MissingPrinterIsNotFoundAndCannotBeOpened) {
  // The lookup compares exact bytes. A case change, a trailing space or the empty name all miss.
  add_raw("Front");
  // CUPS itself would match these regardless of case; the lookup does not.
  for (const char* name : {"Nope", "front", "FRONT", "Front ", ""}) {
    EXPECT_EQ(find_system_printer(*spooler_, name), std::nullopt) << "'" << name << "'";
    // A record built by hand with condition 0, so printing is tried on a name the server does not
    // have. It fails at the open step.
    const PrinterRecord record{name, name, false, {"none"}, 0};
    const auto result = print_raw_bytes(*spooler_, record, bytes_of("x"), {});
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(
        debug_printers_error(result.failure()),
        "PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, backtrace: <disabled> }");
  }
  // Not even the case variants of "Front" reached its sink.
  EXPECT_THAT(cups().sink_connections("Front"), IsEmpty());
}

// A queue that rejects jobs still opens, but refuses the document at its start.
TEST_F(Cups, QueueThatRejectsJobsRefusesTheDocument) {
  add_raw("Front");
  ASSERT_TRUE(cups().reject("Front").ok());
  const auto record = find_system_printer(*spooler_, "Front");
  ASSERT_TRUE(record);
  const auto result = print_raw_bytes(*spooler_, *record, bytes_of("x"), {"refused", {}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(
      debug_printers_error(result.failure()),
      "PrintersError { message: \"StartDocPrinterW failed\", failure: JobFailure, backtrace: <disabled> }");
}

// Checks that the chunks arrive as one document.
TEST_F(Cups, PdfStreamedInChunksIsOneUnchangedDocument) {
  ASSERT_TRUE(cups().add_ppd_queue("Office", CupsFixture::pdf_passthrough_ppd("A5")).ok());
  // The chunks include an empty one and a 70000-byte one. Their concatenation is the exact output
  // expected.
  const std::vector<std::string> chunks = {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "", std::string(70000, 'x'),
                                           "\n%%EOF\n"};
  auto opened = open_spooler_printer(*spooler_, "Office");
  ASSERT_TRUE(opened.ok());
  auto printer = std::move(opened.value());
  // start_doc returns the job id. The print-scaling option passed here is read back from the job
  // later in this test.
  const auto id = printer->start_doc("Order 1001", "application/pdf", {{"print-scaling", "none"}});
  ASSERT_TRUE(id) << id.error() << "\n" << cups().log_tail();
  std::string whole;
  for (const auto& chunk : chunks) {
    // An empty chunk must also be accepted as a write.
    EXPECT_TRUE(printer->write(bytes_of(chunk)).ok());
    whole += chunk;
  }
  const PrintersStatus ended = printer->end_doc();
  EXPECT_TRUE(ended) << ended.error();
  // The printer is destroyed after end_doc, before the output is read.
  printer.reset();
  EXPECT_EQ(output_of(*id), whole);
  const auto job = cups().wait_for_job(static_cast<int>(*id));
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->name, "Order 1001");
  // Job options reach the job; the queue's default page size is the PPD's.
  const auto scaling = cups().job_attribute(static_cast<int>(*id), "print-scaling");
  ASSERT_TRUE(scaling.ok()) << scaling.error();
  EXPECT_EQ(*scaling, "none");
  // lpoptions -l marks each option's default choice with a leading '*'. "*A5" therefore means the
  // queue's default page size is A5.
  const auto sizes = cups().run_tool({"lpoptions", "-p", "Office", "-l"});
  ASSERT_TRUE(sizes.ok()) << sizes.error();
  EXPECT_THAT(*sizes, ::testing::HasSubstr("*A5"));
}

// A one-page US Letter PDF with a framed box on it, written out object by object with its cross-reference
// table, so that the test needs no document of the system's.
std::string letter_pdf() {
  // A content stream that strokes a 468 by 648 point rectangle at 72,72 with a line width of 8.
  const std::string content = "0 0 1 RG 8 w 72 72 468 648 re S\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  // Each object's byte offset is recorded before the object is appended, because the
  // cross-reference table points at the start of "N 0 obj".
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // The startxref value must be the byte offset of the "xref" keyword.
  const std::size_t xref = pdf.size();
  // One subsection from 0, with 5 entries for 4 objects: entry 0 is the free head, and objects 1
  // to 4 follow.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    // Each entry is exactly 20 bytes: a 10-digit offset, space, "00000", space, "n", space and
    // newline. The array holds those 20 plus the terminating NUL.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The fixture's other PDF queue, for the print engine's tests: pdftopdf fits the pages to A5.
TEST_F(Cups, FilteredPdfQueueFitsPagesToItsSize) {
  // Checks that the queue rescales a Letter page to A5.
  const std::string letter = cups().folder() + "/letter.pdf";
  std::ofstream(letter, std::ios::binary) << letter_pdf();
  const auto before = cups().run_tool({"pdfinfo", letter});
  ASSERT_TRUE(before.ok()) << before.error();
  // Checks the input is a Letter page first, so a later failure can only come from the queue.
  ASSERT_THAT(*before, ::testing::HasSubstr("612 x 792 pts (letter)"));
  ASSERT_TRUE(cups().add_ppd_queue("Fitted", CupsFixture::pdf_filtered_ppd("A5")).ok());
  // The job is sent with the lp tool, not through the library.
  const auto submitted = cups().run_tool({"lp", "-d", "Fitted", letter});
  ASSERT_TRUE(submitted.ok()) << submitted.error();
  // lp answers with a request id of the form "Fitted-N".
  const auto dash = submitted->find("Fitted-");
  ASSERT_NE(dash, std::string::npos) << *submitted;
  // "Fitted-" is 7 bytes, so the pointer lands on the job number. atoi reads digits up to the
  // first non-digit.
  const auto output = cups().job_output(std::atoi(submitted->c_str() + dash + 7));
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->substr(0, 5), "%PDF-");
  const std::string path = cups().folder() + "/fitted.pdf";
  std::ofstream(path, std::ios::binary) << *output;
  const auto info = cups().run_tool({"pdfinfo", path});
  ASSERT_TRUE(info.ok()) << info.error();
  // 420 by 595 points is the A5 size, so the page was fitted and not left at 612 by 792.
  EXPECT_THAT(*info, ::testing::HasSubstr("420 x 595 pts (A5)"));
}

// Checks what happens to a document that is never ended.
TEST_F(Cups, DocumentLeftUnendedIsCancelledNotPrinted) {
  add_raw("Front");
  std::uint32_t id = 0;
  {
    auto opened = open_spooler_printer(*spooler_, "Front");
    ASSERT_TRUE(opened.ok());
    auto& printer = opened.value();
    // The datatype is given here in upper case, "RAW".
    const auto started = printer->start_doc("half", "RAW", {});
    ASSERT_TRUE(started);
    id = *started;
    EXPECT_TRUE(printer->write(bytes_of("first half")).ok());
  }
  const auto job = cups().wait_for_job(static_cast<int>(id));
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_EQ(job->state, kJobCanceled);
  EXPECT_THAT(cups().sink_connections("Front"), IsEmpty());
}

TEST_F(Cups, LongAndBrokenJobNamesStillPrint) {
  add_raw("Front");
  // The name is 6 + 1 + 1 + 300 = 308 bytes and holds an invalid byte.
  const std::string name = "Order \xFF " + std::string(300, 'n');
  const JobId id = print_ok("Front", bytes_of("data"), {name, {}});
  ASSERT_GT(id, 0u);
  EXPECT_EQ(output_of(id), "data");
  const auto job = cups().wait_for_job(static_cast<int>(id));
  ASSERT_TRUE(job.ok());
  // The invalid byte becomes the three bytes in the expectation, which makes the name 310 bytes.
  // The server keeps only the first 255 of them.
  EXPECT_EQ(job->name, ("Order \xEF\xBF\xBD " + std::string(300, 'n')).substr(0, 255));
}

// Four threads, three jobs each. Even threads print to Left and odd threads to Right, so each
// queue takes jobs from two threads at once.
TEST_F(Cups, JobsOnSeveralThreadsAtOnceEachLandWhole) {
  add_raw("Left");
  add_raw("Right");
  constexpr int kThreads = 4;
  constexpr int kJobsEach = 3;
  std::vector<std::vector<std::pair<JobId, std::string>>> printed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int j = 0; j < kJobsEach; ++j) {
        const std::string payload =
            "thread " + std::to_string(t) + " job " + std::to_string(j) + "\n" +
            std::string(static_cast<std::size_t>(5000 * (t + 1)), static_cast<char>('a' + t));
        const auto record = find_system_printer(*spooler_, t % 2 == 0 ? "Left" : "Right");
        // Failures are skipped instead of asserted inside the thread. A missing job then shows up
        // in the size check after the join.
        if (!record) continue;
        const auto result = print_raw_bytes(*spooler_, *record, bytes_of(payload), {"job", {{"copies", "2"}}});
        // With two copies the expected output is the payload twice. Each thread writes only its
        // own slot, so no lock is needed.
        if (result) printed[t].emplace_back(result.value(), payload + payload);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // Every one of the three jobs per thread must have succeeded.
    ASSERT_EQ(printed[t].size(), static_cast<std::size_t>(kJobsEach)) << "thread " << t;
    for (const auto& [id, expected] : printed[t]) EXPECT_EQ(output_of(id), expected) << "job " << id;
  }
}

// With no server to talk to, discovery is empty and printing fails at the open.
TEST(CupsUnreachable, EmptyListAndOpenFailure) {
  // The socket path does not exist, so every connection to the server fails.
  EnvGuard server("CUPS_SERVER", "/nonexistent/orvanel/cups.sock");
  EnvGuard no_backtrace("ORVANEL_BACKTRACE", nullptr);
  // libcups reads CUPS_SERVER once per thread: a new thread sees the value set here.
  std::thread([] {
    const auto spooler = make_cups_spooler();
    EXPECT_THAT(list_system_printers(*spooler), IsEmpty());
    EXPECT_EQ(find_system_printer(*spooler, "Front"), std::nullopt);
    const auto result =
        print_raw_bytes(*spooler, PrinterRecord{"Front", "Front", false, {"none"}, 0}, bytes_of("x"), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().message, "OpenPrinterW failed");
  }).join();
}

}  // namespace
}  // namespace orvanel::printers

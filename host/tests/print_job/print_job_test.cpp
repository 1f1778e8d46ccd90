// print_raw_job: the target printers, the loop over them and the answer from the last one.
#include "lib/print_job.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "job_fixture.hpp"
#include "loopback_http_server.hpp"
#include "print_texts.hpp"

namespace orvanel::lib {
namespace {

class PrintRawJob : public JobFixture {
 protected:
  void select(std::vector<std::string> printers) {
    ASSERT_TRUE(state->with_state([&](storage::AppState& s) { s.settings.selected_printers = printers; }).ok());
  }
  // Every job here has id "31" and name "Order 31". A printer of nullopt or "" leaves the choice
  // to the stored selection, and a kind or content given by a test replaces the HTML defaults.
  Result<storage::PrintLog> job(std::optional<std::string> printer, const std::string& kind = "html",
                                const std::string& content = "<p>order</p>") {
    return print_raw_job(*state, *spooler, PrintJobRequest{"31", "Order 31", kind, content, std::move(printer)});
  }
  // Gives the printer names of the log entries in log order, one entry for each run, so a test can
  // read which printers a job ran on.
  std::vector<std::string> printers_in_log() {
    std::vector<std::string> names;
    for (const auto& e : log()) names.push_back(e.printer_name);
    return names;
  }
};

TEST_F(PrintRawJob, ChoosesItsTargets) {
  const std::string a = testdoc::simulated("A");
  const std::string b = testdoc::simulated("B");
  const std::string named = testdoc::simulated("Named");
  for (const auto& p : {a, b, named}) debug_file(p, "html");
  struct Case {
    const char* what;
    std::optional<std::string> printer;
    std::vector<std::string> selection;
    std::vector<std::string> ran_on;
  };
  // Absent and empty printers fall back to the selection. A named printer runs alone and is not
  // checked against the selection. A single space counts as a name, not as empty. A printer listed
  // twice in the selection runs twice, in its place.
  const Case cases[] = {
      {"absent", std::nullopt, {a, b}, {a, b}},
      {"empty", "", {a, b}, {a, b}},
      {"named, selection unread", named, {a, b}, {named}},
      {"named, not in an empty selection", named, {}, {named}},
      {"one space", " ", {a}, {" "}},
      {"listed twice", std::nullopt, {b, a, b}, {b, a, b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.selection);
    // Clearing the log for each case leaves only that case's runs to compare.
    ASSERT_TRUE(state->with_state([](storage::AppState& s) { s.print_logs.clear(); }).ok());
    (void)job(c.printer);
    EXPECT_EQ(printers_in_log(), c.ran_on);
  }
}

// "Front Desk" refuses HTML. The job's answer is the last printer's result, whatever came before:
// error then success answers ok, success then error answers with the error.
TEST_F(PrintRawJob, AnswersWithTheLastPrinter) {
  const std::string sim = testdoc::simulated("Last");
  debug_file(sim, "html");
  select({"Front Desk", sim});
  auto second_ok = job(std::nullopt);
  ASSERT_TRUE(second_ok.ok()) << second_ok.error();
  EXPECT_EQ(second_ok->printer_name, sim);
  EXPECT_EQ(second_ok->message, "Job 'Order 31' printed successfully on " + sim);

  select({sim, "Front Desk"});
  auto second_fails = job(std::nullopt);
  ASSERT_FALSE(second_fails.ok());
  EXPECT_EQ(second_fails.error(), "Job 'Order 31' failed on Front Desk: " + std::string(test_texts::HTML_REFUSAL));

  auto lg = log();
  ASSERT_EQ(lg.size(), 4u);
  // The log runs oldest first: the first job's Front Desk error and sim success, then the second
  // job's sim success and Front Desk error.
  const char* statuses[] = {"error", "success", "success", "error"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lg[i].status, statuses[i]) << i;
  EXPECT_EQ(lg[3].message, second_fails.error());
}

// With an empty selection, both an absent and an empty printer stop the job before anything runs.
// Nothing is printed to stdout, nothing is logged and no state file is written.
TEST_F(PrintRawJob, NoTargetMeansNoJob) {
  testing::internal::CaptureStdout();
  auto r = job(std::nullopt, "pdf_base64", "Zm9v");
  auto e = job("", "pdf_base64", "Zm9v");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No printers selected");
  EXPECT_EQ(e.error(), "No printers selected");
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// Reading the selection fails on the poisoned lock, so no printer runs. A named printer needs no
// selection, so it still prints.
TEST_F(PrintRawJob, APoisonedLockStopsOnlyTheSelectionsRead) {
  const std::string sim = testdoc::simulated("Poisoned");
  debug_file(sim, "html");
  select({sim});
  poison();
  auto r = job(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(std::filesystem::exists(debug_file(sim, "html")));
  auto named = job(sim);
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->status, "success");
  EXPECT_TRUE(std::filesystem::exists(debug_file(sim, "html")));
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// 200 old entries plus two new runs make 202, so the two oldest go. "old 2" comes first, and the
// runs on a and b fill places 198 and 199.
TEST_F(PrintRawJob, KeepsTheNewest200AcrossOneJobOnTwoPrinters) {
  const std::string a = testdoc::simulated("CapA");
  const std::string b = testdoc::simulated("CapB");
  debug_file(a, "html");
  debug_file(b, "html");
  ASSERT_TRUE(state->with_state([](storage::AppState& s) {
    for (int i = 0; i < 200; ++i) s.print_logs.push_back({0, "old " + std::to_string(i), "", "P", "success", ""});
  }).ok());
  select({a, b});
  ASSERT_TRUE(job(std::nullopt).ok());
  auto lg = log();
  ASSERT_EQ(lg.size(), 200u);
  EXPECT_EQ(lg[0].order_number, "old 2");
  EXPECT_EQ(lg[198].printer_name, a);
  EXPECT_EQ(lg[199].printer_name, b);
  EXPECT_NE(saved_text().find("old 2"), std::string::npos);
  // The quotes matter because "old 1" also begins "old 10" to "old 199", which are kept.
  EXPECT_EQ(saved_text().find("\"old 1\""), std::string::npos);
}

// Listing one printer twice shows that the download happens once for each run, not once for each
// job: two requests, two log lines.
TEST_F(PrintRawJob, FetchesAgainForEveryPrinter) {
  const testdoc::Bytes pdf = testdoc::make_pdf({{100, 100}});
  LoopbackHttpServer server([&](const HttpTestRequest&) {
    return LoopbackHttpServer::answer(200, "OK", std::string(pdf.begin(), pdf.end()));
  });
  const std::string a = testdoc::simulated("FetchA");
  debug_file(a, "pdf");
  select({a, a});
  const std::string url = server.url("/order.pdf");
  testing::internal::CaptureStdout();
  auto r = job(std::nullopt, "pdf_uri", url);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(server.requests().size(), 2u);
  const std::string line = "📥 WS Job: Downloading PDF from: " + url + "\n";
  EXPECT_EQ(out.find(line), 0u) << out;
  // The search starts after the first line, so it finds a second download line.
  EXPECT_NE(out.find(line, line.size()), std::string::npos) << out;
  EXPECT_EQ(log().size(), 2u);
}

// The last printer's run decodes over the job's own text: every run still gets the same bytes, and a bad
// text the same failure with the same offset.
TEST_F(PrintRawJob, DecodesAgainForEveryPrinter) {
  const std::string a = testdoc::simulated("DecodeA");
  const std::string b = testdoc::simulated("DecodeB");
  const std::string file_a = debug_file(a, "bin");
  const std::string file_b = debug_file(b, "bin");
  select({a, b});
  const std::string payload = "^XA^FDOrder 31^FS^XZ\n";
  // Blanks and line ends around the base64 text are accepted.
  auto r = job(std::nullopt, "raw_base64", " \r\n" + testdoc::base64(testdoc::bytes_of(payload)) + "\n");
  ASSERT_TRUE(r.ok()) << r.error();
  for (const auto& file : {file_a, file_b}) {
    auto written = testdoc::read_file(file);
    EXPECT_EQ(std::string(written.begin(), written.end()), payload) << file;
  }

  ASSERT_TRUE(state->with_state([](storage::AppState& s) { s.print_logs.clear(); }).ok());
  // Offset 4 in the expected message is where the inner newline (symbol 10) sits once the two
  // leading spaces are gone. So leading blanks are dropped, but a line end inside the text is
  // rejected.
  auto bad = job(std::nullopt, "raw_base64", "  XlhB\nXkZE");
  ASSERT_FALSE(bad.ok());
  const std::string cause = ": Failed to decode base64 raw data: Invalid symbol 10, offset 4.";
  EXPECT_EQ(bad.error(), "Job 'Order 31' failed on " + b + cause);
  auto entries = log();
  // Each printer logs its own failure. The last one, b's, is also the job's answer.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "Job 'Order 31' failed on " + a + cause);
  EXPECT_EQ(entries[1].message, bad.error());
}

}  // namespace
}  // namespace orvanel::lib

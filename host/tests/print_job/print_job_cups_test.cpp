// Whole jobs, from the command's arguments to the pages a private cupsd's queue receives.
#include <gtest/gtest.h>

#include "cups_fixture.hpp"
#include "job_fixture.hpp"
#include "lib/print_job.hpp"
#include "loopback_http_server.hpp"

namespace orvanel::lib {
namespace {

using orvanel::testing::CupsFixture;

// The server starts before the job's own temporary folder is set, so that its folder lies where the
// spooler's backends may enter it.
struct CupsFirst {
  Result<std::unique_ptr<CupsFixture>> started = CupsFixture::start();
};

class JobsOnCups : public CupsFirst, public JobFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(started.ok()) << started.error();
    cups_ = std::move(*started);
    ::setenv("CUPS_SERVER", cups_->server().c_str(), 1);  // in place of the job fixture's dead address
    ASSERT_TRUE(cups_->add_ppd_queue("Counter", CupsFixture::pdf_passthrough_ppd("A4")).ok());
  }
  // The number of pages in what the queue received for a job.
  int pages_of_job(int job_id) {
    auto out = cups_->job_output(job_id);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
    if (!out.ok()) return -1;
    std::string path = home.file("job.pdf");
    testdoc::write_file(path, testdoc::bytes_of(*out));
    FILE* p = ::popen(("pdfinfo '" + path + "' 2>/dev/null | grep '^Pages:'").c_str(), "r");
    int pages = -1;
    if (p != nullptr && std::fscanf(p, "Pages: %d", &pages) != 1) pages = -1;
    if (p != nullptr) ::pclose(p);
    return pages;
  }
  std::unique_ptr<CupsFixture> cups_;
};

TEST_F(JobsOnCups, ABase64PdfPrintsOnARealAndASimulatedPrinter) {
  const std::string sim = testdoc::simulated("Beside");
  debug_file(sim, "pdf");
  ASSERT_TRUE(state->with_state([&](storage::AppState& s) { s.settings.selected_printers = {"Counter", sim}; }).ok());
  const auto pdf = testdoc::make_pdf({{595, 842}, {595, 842}, {595, 842}, {595, 842}});
  auto r = print_raw_job(*state, *spooler, PrintJobRequest{"501", "Order 501", "pdf_base64", testdoc::base64(pdf), std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error() << "\n" << cups_->log_tail();
  EXPECT_EQ(r->printer_name, sim);
  auto lg = log();
  ASSERT_EQ(lg.size(), 2u);
  EXPECT_EQ(lg[0].message, "Job 'Order 501' printed successfully on Counter");
  EXPECT_EQ(pages_of_job(1), 4);
  EXPECT_EQ(testdoc::read_file(debug_file(sim, "pdf")), pdf);
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(JobsOnCups, ADownloadedImagePrintsOnePagePerFrame) {
  const auto gif = testdoc::make_gif(24, 12, 5);
  LoopbackHttpServer server([&](const HttpTestRequest&) {
    return LoopbackHttpServer::answer(200, "OK", std::string(gif.begin(), gif.end()));
  });
  auto r = print_raw_job(*state, *spooler, PrintJobRequest{"502", "Order 502", "image_uri", server.url("/label.gif"), "Counter"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(pages_of_job(1), 5);
  auto broken = print_raw_job(*state, *spooler, PrintJobRequest{"503", "Order 503", "pdf_base64", "JVBERi0xLjQK", "Counter"});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Job 'Order 503' failed on Counter: PDF print failed: PdfiumLoadFailed(3)");
}

}  // namespace
}  // namespace orvanel::lib

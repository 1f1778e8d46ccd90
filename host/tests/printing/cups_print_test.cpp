// The handlers against a private cupsd: PDF queues that hand their input to a sink unchanged, and a raw
// queue. What reaches a sink is read back with pdfinfo.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <printers/cups_spooler.hpp>
#include <printers/printers.hpp>
#include <signal.h>

#include "cups_fixture.hpp"
#include "drawn_pages.hpp"
#include "env_guard.hpp"
#include "eventually.hpp"
#include "print_texts.hpp"
#include "printing/handlers.hpp"
#include "test_documents.hpp"

namespace orvanel::printing {
namespace {

using orvanel::testing::CupsFixture;
using testdoc::Bytes;

struct Size {
  double width;
  double height;
};

// The page sizes pdfinfo reads in a PDF.
std::vector<Size> pdfinfo_pages(const std::string& pdf, const testdoc::TempDir& dir) {
  const std::string path = dir.file("received.pdf");
  testdoc::write_file(path, testdoc::bytes_of(pdf));
  std::string cmd = "pdfinfo -f 1 -l 9999 '" + path + "' 2>&1";
  std::vector<Size> pages;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return pages;
  char line[512];
  const std::regex size(R"(^Page +\d+ size: +([\d.]+) x ([\d.]+) pts)");
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::cmatch m;
    if (std::regex_search(line, m, size)) pages.push_back({std::stod(m[1]), std::stod(m[2])});
  }
  ::pclose(p);
  return pages;
}

struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
};

// Where a page is not white.
Box drawn_box(const std::string& pdf, const testdoc::TempDir& dir, int page) {
  const testdoc::DrawnPage drawn(pdf, dir, page);
  Box box;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      if (drawn.at(x, y) == 0xffffff) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.top < 0) box.top = y;
      box.right = std::max(box.right, x + 1);
      box.bottom = y + 1;
    }
  }
  return box;
}

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = CupsFixture::start();
    ASSERT_TRUE(started.ok()) << started.error();
    cups_ = std::move(*started);
    ASSERT_TRUE(cups_->add_ppd_queue("PdfA5", CupsFixture::pdf_passthrough_ppd("A5")).ok());
    ASSERT_TRUE(cups_->add_ppd_queue("PdfLetter", CupsFixture::pdf_passthrough_ppd("Letter")).ok());
    ASSERT_TRUE(cups_->add_raw_queue("Raw").ok());
  }
  std::unique_ptr<printers::Spooler> spooler_ = printers::make_cups_spooler();
  std::string file(const std::string& name, const Bytes& bytes) {
    std::string path = dir.file(name);
    testdoc::write_file(path, bytes);
    return path;
  }
  // Job ids of a fresh cupsd count from 1 in the order of submission.
  std::string output_of(int job_id) {
    auto out = cups_->job_output(job_id);
    EXPECT_TRUE(out.ok()) << out.error() << "\n" << cups_->log_tail();
    return out.ok() ? *out : std::string();
  }
  void expect_pages(int job_id, const std::vector<Size>& want) {
    auto pages = pdfinfo_pages(output_of(job_id), dir);
    ASSERT_EQ(pages.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      // CUPS keeps media sizes in hundredths of a millimetre.
      EXPECT_NEAR(pages[i].width, want[i].width, 0.02) << "page " << i;
      EXPECT_NEAR(pages[i].height, want[i].height, 0.02) << "page " << i;
    }
  }

  std::unique_ptr<CupsFixture> cups_;
  testdoc::TempDir dir;
  EnvGuard paper{"LC_ALL", "C"};
};

constexpr Size A4{595.28, 841.89};  // the locale's paper, ISO size
constexpr Size A5{420, 595};        // the queue's paper, as its PPD gives it in whole points
constexpr Size LETTER{612, 792};

TEST_F(CupsPrinting, PdfPagesComeOutOnTheQueuesDefaultPaper) {
  const std::string pdf = file("order.pdf", testdoc::make_pdf({{595, 842}, {842, 595}, {200, 100}}));
  ASSERT_TRUE(print_pdf_file(*spooler_, "PdfA5", pdf)) << cups_->log_tail();
  ASSERT_TRUE(print_pdf_file(*spooler_, "PdfLetter", pdf));
  // A queue that names no paper prints on the locale's, A4 in the C locale.
  ASSERT_TRUE(print_pdf_file(*spooler_, "Raw", pdf));
  expect_pages(1, {A5, A5, A5});
  expect_pages(2, {LETTER, LETTER, LETTER});
  expect_pages(3, {A4, A4, A4});
  auto job = cups_->wait_for_job(1);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->name, "order.pdf");
  // The pages come fitted already: nothing on the way may scale them again.
  auto scaling = cups_->job_attribute(1, "print-scaling");
  ASSERT_TRUE(scaling.ok()) << scaling.error();
  EXPECT_EQ(*scaling, "none");
  auto format = cups_->job_attribute(1, "document-format-supplied");
  ASSERT_TRUE(format.ok()) << format.error();
  EXPECT_EQ(*format, "application/pdf");
}

TEST_F(CupsPrinting, AFilteringQueueKeepsThePagesAsTheyAre) {
  ASSERT_TRUE(cups_->add_ppd_queue("Fitted", CupsFixture::pdf_filtered_ppd("A5")).ok());
  ASSERT_TRUE(print_pdf_file(*spooler_, "Fitted", file("order.pdf", testdoc::make_pdf({{595, 842}, {200, 100}}))));
  ASSERT_TRUE(print_image_file(*spooler_, "Fitted", file("label.png", testdoc::make_png(192, 96))));
  expect_pages(1, {A5, A5});
  const std::string image = output_of(2);
  auto pages = pdfinfo_pages(image, dir);
  ASSERT_EQ(pages.size(), 1u);
  // The 144 x 72 point image keeps its size on the queue's sheet (the queue may turn it to portrait).
  Box box = drawn_box(image, dir, 0);
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  EXPECT_NEAR(std::min(width, height), 72, 2);
  EXPECT_NEAR(std::max(width, height), 144, 2);
}

TEST_F(CupsPrinting, ImageFramesAreOnePageEach) {
  const std::string tiff = dir.file("pages.tiff");
  testdoc::make_tiff(tiff, {{144, 72}, {72, 144}}, 144);
  ASSERT_TRUE(print_image_file(*spooler_, "PdfA5", file("anim.gif", testdoc::make_gif(16, 8, 3))));
  ASSERT_TRUE(print_image_file(*spooler_, "PdfA5", tiff));
  ASSERT_TRUE(print_image_file(*spooler_, "PdfA5", file("photo.png", testdoc::make_png(192, 96))));
  expect_pages(1, {{12, 6}, {12, 6}, {12, 6}});
  expect_pages(2, {{72, 36}, {36, 72}});
  expect_pages(3, {{144, 72}});
}

TEST_F(CupsPrinting, RawBytesLandUnchanged) {
  Bytes data;
  for (int i = 0; i < 512; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  ASSERT_TRUE(print_raw_data(*spooler_, "Raw", data));
  EXPECT_EQ(testdoc::bytes_of(output_of(1)), data);
  auto job = cups_->wait_for_job(1);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->name, "Orvanel raw job");
}

TEST_F(CupsPrinting, RefusalsAndFailuresSendNothing) {
  const std::string corrupt = file("corrupt.pdf", testdoc::bytes_of("%PDF-1.7\n1 0 obj garbage\n"));
  auto html = print_html_job("PdfA5", "<p>order</p>");
  EXPECT_EQ(print_failure_text(html.failure()), test_texts::HTML_REFUSAL);
  auto bad = print_pdf_file(*spooler_, "PdfA5", corrupt);
  EXPECT_EQ(print_failure_text(bad.failure()), "PDF print failed: PdfiumLoadFailed(3)");
  // A document without pages would come out as one blank sheet.
  auto empty = print_pdf_file(*spooler_, "PdfA5", file("empty.pdf", testdoc::make_pdf_without_pages()));
  EXPECT_EQ(print_failure_text(empty.failure()), "PDF print failed: EmfCreateFailed(0)");
  auto junk = print_image_file(*spooler_, "PdfA5", file("junk.png", testdoc::bytes_of("not an image")));
  EXPECT_EQ(print_failure_text(junk.failure()).rfind("Image print failed: FailedToOpenDocument(Error { code: HRESULT(0x80004005)", 0), 0u)
      << print_failure_text(junk.failure());
  // Names are matched byte for byte: another letter case is another printer.
  const std::string pdf = file("ok.pdf", testdoc::make_pdf({{100, 100}}));
  EXPECT_EQ(print_failure_text(print_pdf_file(*spooler_, "pdfa5", pdf).failure()), "Printer 'pdfa5' not found");
  EXPECT_EQ(print_failure_text(print_image_file(*spooler_, "PdfA5 ", pdf).failure()), "Printer 'PdfA5 ' not found");
  EXPECT_EQ(print_failure_text(print_raw_data(*spooler_, "raw", Bytes{1}).failure()), "Printer 'raw' not found");

  auto jobs = cups_->run_tool({"lpstat", "-W", "all", "-o"});
  ASSERT_TRUE(jobs.ok()) << jobs.error();
  EXPECT_EQ(*jobs, "");
  EXPECT_TRUE(cups_->sink_connections("PdfA5").empty());
}

// The CUPS spooler, watched: it notes every document's start, page ends (whether the spooler still took
// the document or not) and end, in the order they happen, and runs a step after a page it took.
class WatchedSpooler final : public printers::Spooler {
 public:
  std::function<void(const std::string& queue, std::uint32_t job_id, int pages)> after_page;

  WatchedSpooler() : real_(printers::make_cups_spooler()) {}
  // "QUEUE start", "QUEUE page", "QUEUE refused", "QUEUE end".
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }

  Result<std::vector<printers::SpoolerEntry>, printers::PrintersError> enumerate() override { return real_->enumerate(); }
  std::optional<std::string> default_printer() override { return real_->default_printer(); }
  Result<std::vector<printers::PrintDevice>, printers::PrintersError> devices() override { return real_->devices(); }
  Result<printers::PrintTicket, printers::PrintersError> ticket(const printers::PrintDevice& device) override {
    return real_->ticket(device);
  }
  Result<std::unique_ptr<printers::SpoolerPrinter>, printers::PrintersError> open(std::string_view name) override {
    auto printer = real_->open(name);
    if (!printer) return printer.failure();
    return std::unique_ptr<printers::SpoolerPrinter>(
        std::make_unique<Printer>(*this, std::string(name), std::move(printer.value())));
  }

 private:
  class Printer final : public printers::SpoolerPrinter {
   public:
    Printer(WatchedSpooler& owner, std::string queue, std::unique_ptr<printers::SpoolerPrinter> real)
        : owner_(owner), queue_(std::move(queue)), real_(std::move(real)) {}
    Result<std::uint32_t, printers::PrintersError> start_doc(std::string_view name, std::string_view datatype,
                                                             const printers::JobOptions& options) override {
      auto id = real_->start_doc(name, datatype, options);
      job_id_ = id ? *id : 0;
      note("start");
      return id;
    }
    printers::PrintersStatus start_page() override { return real_->start_page(); }
    printers::PrintersStatus write(std::span<const std::uint8_t> bytes) override { return real_->write(bytes); }
    printers::PrintersStatus end_page() override {
      printers::PrintersStatus taken = real_->end_page();
      note(taken ? "page" : "refused");
      ++pages_;
      if (taken && owner_.after_page) owner_.after_page(queue_, job_id_, pages_);
      return taken;
    }
    printers::PrintersStatus end_doc() override {
      printers::PrintersStatus ended = real_->end_doc();
      note("end");
      return ended;
    }

   private:
    void note(const char* what) {
      std::lock_guard<std::mutex> hold(owner_.mutex_);
      owner_.events_.push_back(queue_ + " " + what);
    }
    WatchedSpooler& owner_;
    std::string queue_;
    std::unique_ptr<printers::SpoolerPrinter> real_;
    std::uint32_t job_id_ = 0;
    int pages_ = 0;
  };

  std::unique_ptr<printers::Spooler> real_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// CUPS reads the whole of a dropped job's document before it says so; the job must stop at its next
// page instead, and leave the engine to the PDF jobs waiting for it.
TEST_F(CupsPrinting, ADroppedPdfJobStopsAtItsNextPageAndOtherJobsGoOn) {
  const std::vector<std::pair<double, double>> long_document(400, {300, 300});
  const std::string long_pdf = file("long.pdf", testdoc::make_pdf(long_document));
  const std::string short_pdf = file("short.pdf", testdoc::make_pdf({{595, 842}, {842, 595}}));
  constexpr int DROPPED_AFTER = 5;
  struct Case {
    const char* what;
    std::function<Status(CupsFixture&, const std::string& queue, std::uint32_t job_id)> drop;
  };
  const Case cases[] = {
      {"queue deleted",
       [](CupsFixture& server, const std::string& queue, std::uint32_t) { return server.remove_queue(queue); }},
      {"job cancelled",
       [](CupsFixture& server, const std::string&, std::uint32_t job_id) -> Status {
         auto done = server.run_tool({"cancel", std::to_string(job_id)});
         if (!done) return done.failure();
         return {};
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string doomed = "Doomed" + std::to_string(round);
    const std::string kept = "Kept" + std::to_string(round++);
    ASSERT_TRUE(cups_->add_ppd_queue(doomed, CupsFixture::pdf_passthrough_ppd("A5")).ok());
    ASSERT_TRUE(cups_->add_ppd_queue(kept, CupsFixture::pdf_passthrough_ppd("A5")).ok());
    WatchedSpooler spooler;
    std::thread other;
    Status drop;
    PrintStatus other_job;
    spooler.after_page = [&](const std::string& queue, std::uint32_t job_id, int pages) {
      if (queue != doomed || pages != DROPPED_AFTER) return;
      drop = c.drop(*cups_, queue, job_id);
      // Another PDF job starts meanwhile, on another queue: it waits for the engine the long job holds.
      other = std::thread([&] { other_job = print_pdf_file(spooler, kept, short_pdf); });
    };
    PrintStatus dropped = print_pdf_file(spooler, doomed, long_pdf);
    ASSERT_TRUE(other.joinable());
    other.join();
    ASSERT_TRUE(drop.ok()) << drop.error();
    EXPECT_EQ(print_failure_text(dropped.failure()), "PDF print failed: EndPageFailed(" + std::to_string(DROPPED_AFTER) + ", -1)");
    ASSERT_TRUE(other_job.ok()) << print_failure_text(other_job.failure());

    // One more page of the long job at most, refused, and only then the other job's document.
    std::vector<std::string> want = {doomed + " start"};
    want.insert(want.end(), DROPPED_AFTER, doomed + " page");
    want.insert(want.end(), {doomed + " refused", kept + " start", kept + " page", kept + " page", kept + " end"});
    EXPECT_EQ(spooler.events(), want);
    EXPECT_TRUE(cups_->sink_connections(doomed).empty());
  }
  // Job ids count from 1: each round's long job, then its short one.
  expect_pages(2, {A5, A5});
  expect_pages(4, {A5, A5});
}


// A reload of the spooler (SIGHUP, as lpadmin sends) waits for the open upload, and meanwhile answers no new
// request. A job that asks its state at each page's end must take the silence for "still printing", and
// go on with its document rather than wait for an answer that comes only once it has ended.
TEST(CupsReload, AJobGoesOnWhileTheSpoolerWaitsToReload) {
  // The reload's pause shows only in the debug log.
  auto started = CupsFixture::start({.export_server = true, .log_level = "debug2"});
  ASSERT_TRUE(started.ok()) << started.error();
  CupsFixture& cups = **started;
  ASSERT_TRUE(cups.add_ppd_queue("Pdf", CupsFixture::pdf_passthrough_ppd("A5")).ok());
  ASSERT_TRUE(cups.add_raw_queue("Raw").ok());
  testdoc::TempDir dir;
  EnvGuard paper{"LC_ALL", "C"};
  constexpr int PAGES = 12;
  constexpr int RELOAD_AFTER = 2;
  const std::string pdf = dir.file("long.pdf");
  testdoc::write_file(pdf, testdoc::make_pdf(std::vector<std::pair<double, double>>(PAGES, {300, 300})));
  printers::PrinterRecord raw;
  raw.name = raw.open_name = "Raw";
  const testdoc::Bytes payload(4096, 'r');

  struct Case {
    const char* what;
    const char* queue;
    std::function<std::string(printers::Spooler&)> print;  // the failure's text, empty on success
    int pages;
  };
  const Case cases[] = {
      {"pdf", "Pdf",
       [&](printers::Spooler& s) {
         auto printed = print_pdf_file(s, "Pdf", pdf);
         return printed ? std::string() : print_failure_text(printed.failure());
       },
       PAGES},
      {"raw, one page per copy", "Raw",
       [&](printers::Spooler& s) {
         auto id = printers::print_raw_bytes(s, raw, payload, {"raw", {{"copies", "4"}}});
         return id ? std::string() : printers::debug_printers_error(id.failure());
       },
       4},
  };
  std::size_t pauses_before = 0;
  int job_id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++job_id;
    WatchedSpooler spooler;
    const auto pauses = [&] {
      const std::string log = cups.log_tail(1'000'000);
      std::size_t n = 0;
      for (auto at = log.find("cupsdPauseListening"); at != std::string::npos; at = log.find("cupsdPauseListening", at + 1)) ++n;
      return n;
    };
    bool reloading = false;
    spooler.after_page = [&](const std::string&, std::uint32_t, int pages) {
      if (pages != RELOAD_AFTER) return;
      ASSERT_EQ(::kill(cups.pid(), SIGHUP), 0);
      // The rest of the document goes out while the reload waits for it.
      reloading = eventually([&] { return pauses() > pauses_before; }, std::chrono::seconds(30));
    };
    const std::string failed = c.print(spooler);
    EXPECT_TRUE(reloading) << cups.log_tail();
    ASSERT_EQ(failed, "") << cups.log_tail();
    std::vector<std::string> want = {std::string(c.queue) + " start"};
    want.insert(want.end(), c.pages, std::string(c.queue) + " page");
    want.push_back(std::string(c.queue) + " end");
    EXPECT_EQ(spooler.events(), want);

    // The reload happens once the job has left the spooler's hands; only then are questions answered.
    ASSERT_TRUE(cups.wait_until_ready().ok());
    auto out = cups.job_output(job_id);
    ASSERT_TRUE(out.ok()) << out.error() << "\n" << cups.log_tail();
    if (std::string(c.queue) == "Pdf") {
      EXPECT_EQ(pdfinfo_pages(*out, dir).size(), static_cast<std::size_t>(PAGES));
    } else {
      std::string whole;
      for (int i = 0; i < c.pages; ++i) whole.append(payload.begin(), payload.end());
      EXPECT_EQ(*out, whole);
    }
    pauses_before = pauses();
  }
}

}  // namespace
}  // namespace orvanel::printing

// PDF documents drawn into one PDF document job through the renderer, read back from a fake spooler.
#include "render_fixture.hpp"

namespace orvanel::printing {
namespace {

TEST_F(Render, PdfPagesAreFittedToThePaperAsOnePdfJob) {
  std::string path =
      file("tamsel_raw_job_1_Front.pdf", testdoc::make_pdf({{595, 842}, {842, 595}, {200, 100}}));
  ASSERT_TRUE(print_pdf_with_ticket(spooler, device, path, ticket));
  FakeDocument doc = only_document();
  EXPECT_TRUE(doc.ended);
  EXPECT_EQ(doc.printer, "Front");
  EXPECT_EQ(doc.name, "tamsel_raw_job_1_Front.pdf");
  EXPECT_EQ(doc.datatype, "application/pdf");
  const printers::JobOptions options = {{"sides", "two-sided-long-edge"}, {"print-scaling", "none"}};
  EXPECT_EQ(doc.options, options);
  auto pages = pages_of(doc.bytes, dir);
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& p : pages) {
    EXPECT_NEAR(p.width, A5.width, 0.01);
    EXPECT_NEAR(p.height, A5.height, 0.01);
  }
  // The 200 x 100 page is scaled by 2.1 to the paper's width and centred from top to bottom: its blue
  // square, (10,10) to (110,60) on the page, lands at about (21,214) to (231,319).
  EXPECT_EQ(pixel_at(doc.bytes, dir, 2, 125, 265) & 0x00ffffu, 0x33ccu);  // the square's green and blue
  EXPECT_EQ(pixel_at(doc.bytes, dir, 2, 125, 150), 0xffffffu);            // above the page's image: blank
  EXPECT_EQ(pixel_at(doc.bytes, dir, 2, 10, 265), 0xffffffu);             // left of the square
}

TEST_F(Render, PdfFailuresNameTheStepThatFailed) {
  const std::string good = file("good.pdf", testdoc::make_pdf({{100, 100}}));
  const std::string corrupt = file("corrupt.pdf", testdoc::bytes_of("%PDF-1.4\nnot really\n"));
  const std::string pageless = file("pageless.pdf", testdoc::make_pdf_without_pages());
  struct Case {
    const char* what;
    std::string path;
    void (*arrange)(FakeSpooler&, PrintTicket&);
    std::string rendering;
    bool reaches_spooler;
  };
  auto none = [](FakeSpooler&, PrintTicket&) {};
  const Case cases[] = {
      {"missing file", dir.file("none.pdf"), none,
       "FileIOError(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })", false},
      {"not a PDF", corrupt, none, "PdfiumLoadFailed(3)", false},
      {"no pages", pageless, none, "EmfCreateFailed(0)", false},
      {"paper of no size", good, [](FakeSpooler&, PrintTicket& t) { t.paper = {}; },
       "PrintTicketError(FailedToCorrectDevMode)", false},
      {"printer will not open", good, [](FakeSpooler& s, PrintTicket&) { s.refuse_open = true; },
       "FailedToOpenPrinter", false},
      {"document refused", good, [](FakeSpooler& s, PrintTicket&) { s.refuse_documents = true; },
       "StartDocFailed(-1)", false},
      {"writes fail", good, [](FakeSpooler& s, PrintTicket&) { s.fail_write = true; }, "EndPageFailed(0, -1)",
       true},
      {"end refused", good, [](FakeSpooler& s, PrintTicket&) { s.fail_end_doc = true; }, "EndDocFailed(-1)",
       true},
      {"document dropped by the spooler", good, [](FakeSpooler& s, PrintTicket&) { s.pages_taken = 0; },
       "EndPageFailed(0, -1)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSpooler fresh;
    PrintTicket t = ticket;
    c.arrange(fresh, t);
    auto failure = print_pdf_with_ticket(fresh, device, c.path, t);
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(rendering(failure.failure()), c.rendering);
    EXPECT_EQ(!fresh.documents.empty(), c.reaches_spooler);
  }
}

TEST_F(Render, ADroppedDocumentStopsAtItsNextPageAndFreesTheEngine) {
  std::vector<std::pair<double, double>> sizes(60, {200, 200});
  const std::string path = file("long.pdf", testdoc::make_pdf(sizes));
  spooler.pages_taken = 3;
  auto failure = print_pdf_with_ticket(spooler, device, path, ticket);
  ASSERT_FALSE(failure);
  EXPECT_EQ(rendering(failure.failure()), "EndPageFailed(3, -1)");
  FakeDocument doc = only_document();
  EXPECT_EQ(doc.pages_ended, 4);
  EXPECT_FALSE(doc.ended);
  // The engine is free again for the next job.
  FakeSpooler next;
  EXPECT_TRUE(print_pdf_with_ticket(next, device, file("next.pdf", testdoc::make_pdf({{100, 100}})), ticket));
  ASSERT_EQ(next.documents.size(), 1u);
  EXPECT_TRUE(next.documents[0].ended);
}

// This process's renderers: its children that run the renderer program, ended ones not yet reaped too.
std::vector<int> renderers() {
  const std::string comm = std::string(ORVANEL_PDF_RENDERER).substr(0, 15);  // the kernel keeps 15 bytes
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == comm)
      found.push_back(std::stoi(pid));
  }
  return found;
}

// A document built to exhaust the renderer fails its own job when the renderer reaches a limit or dies,
// and sends nothing; the PDF job waiting behind it for the engine prints, and no renderer is left over.
TEST_F(Render, ADocumentThatExhaustsTheRendererFailsAloneAndTheJobBehindItPrints) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    Bytes pdf;
    RenderLimits limits;
    bool crash;  // the renderer dies of a signal while it draws
  };
  const Case cases[] = {
      {"forms nested 12 deep, out of time", testdoc::make_nested_forms_pdf(12), {2s, 960ULL << 20}, false},
      {"an image of 20000 x 20000 pixels, out of memory",
       testdoc::make_huge_image_pdf(20000),
       {120s, 512ULL << 20},
       false},
      {"a renderer that crashes", testdoc::make_nested_forms_pdf(12), {120s, 960ULL << 20}, true},
  };
  const std::string behind = file("behind.pdf", testdoc::make_pdf({{300, 300}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = file("hostile.pdf", c.pdf);
    FakeSpooler hostile_spooler;
    FakeSpooler behind_spooler;
    std::optional<Result<void, PdfPrintFailure>> hostile;
    std::atomic<bool> over{false};
    std::thread first([&] {
      hostile = print_pdf_with_limits(hostile_spooler, device, path, ticket, c.limits);
      over = true;
    });
    ASSERT_TRUE(eventually([&] { return over || !renderers().empty(); })) << "no renderer started";
    if (c.crash) {
      auto running = renderers();
      ASSERT_EQ(running.size(), 1u);
      ::kill(running[0], SIGSEGV);
    }
    auto next = print_pdf_with_ticket(behind_spooler, device, behind, ticket);
    first.join();

    ASSERT_TRUE(hostile.has_value());
    ASSERT_FALSE(hostile->ok());
    EXPECT_EQ(rendering(hostile->failure()), "EmfCreateFailed(0)");
    EXPECT_TRUE(hostile_spooler.documents.empty());
    ASSERT_TRUE(next.ok()) << rendering(next.failure());
    ASSERT_EQ(behind_spooler.documents.size(), 1u);
    EXPECT_TRUE(behind_spooler.documents[0].ended);
    EXPECT_EQ(pages_of(behind_spooler.documents[0].bytes, dir).size(), 1u);
    EXPECT_TRUE(renderers().empty());
  }
}

// Fitted, the page's 12 pt text would be 500000 pt high, more than FreeType sizes: the page is drawn at
// the largest half, quarter, ... of the fitted scale at which it draws (5244 times), centred.
TEST_F(Render, APageFarSmallerThanThePaperIsDrawnAsLargeAsItsTextAllows) {
  ASSERT_TRUE(
      print_pdf_with_ticket(spooler, device, file("tiny.pdf", testdoc::make_tiny_page_pdf()), ticket));
  FakeDocument doc = only_document();
  EXPECT_TRUE(doc.ended);
  auto pages = pages_of(doc.bytes, dir);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].width, A5.width, 0.01);
  // The 52.4 pt square lies from about (183.5, 271.4) to (236, 323.9).
  // The stem covers the whole page, the blue beneath it too.
  EXPECT_NE(doc.bytes.find("/FontFile"), std::string::npos);
  for (int x : {186, 209, 233}) EXPECT_EQ(pixel_at(doc.bytes, dir, 0, x, 297), 0u) << x;
  for (int y : {274, 320}) EXPECT_EQ(pixel_at(doc.bytes, dir, 0, 209, y), 0u) << y;
  EXPECT_EQ(pixel_at(doc.bytes, dir, 0, 100, 297), 0xffffffu);  // beside the page: blank
  EXPECT_EQ(pixel_at(doc.bytes, dir, 0, 209, 200), 0xffffffu);
}

TEST_F(Render, PdfJobsFromManyThreadsShareTheEngine) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(file("t" + std::to_string(i) + ".pdf", testdoc::make_pdf({{300, 300}, {300, 300}})));
  }
  std::vector<std::thread> threads;
  for (const auto& p : paths) {
    threads.emplace_back([&, p] {
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(print_pdf_with_ticket(spooler, device, p, ticket));
    });
  }
  for (auto& t : threads) t.join();
  auto docs = spooler.documents;
  ASSERT_EQ(docs.size(), 12u);
  for (const auto& d : docs) EXPECT_EQ(pages_of(d.bytes, dir).size(), 2u);
}

}  // namespace
}  // namespace orvanel::printing

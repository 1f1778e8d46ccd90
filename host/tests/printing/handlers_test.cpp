// The print handlers: image extensions, simulated printers' files, and the real-printer failure texts.
#include "printing/handlers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <printers/cups_spooler.hpp>

#include "env_guard.hpp"
#include "fake_spooler.hpp"
#include "printing/file_io.hpp"
#include "print_texts.hpp"
#include "printing/print_failures.hpp"
#include "test_documents.hpp"

namespace orvanel::printing {
namespace {

using testdoc::Bytes;

// Only a complete leading signature chooses jpg, bmp, gif or tiff; empty input, a signature cut
// short and data of another kind, PDF included, all fall back to png.
TEST(DetectImageExtension, ReadsTheLeadingBytes) {
  struct Case {
    Bytes data;
    const char* ext;
  };
  const Case cases[] = {
      {{}, "png"},
      {{0xFF}, "png"},
      {{0xFF, 0xD8, 0xFF}, "jpg"},
      {{0xFF, 0xD8}, "png"},
      {{0x42, 0x4D}, "bmp"},
      {{0x47, 0x49, 0x46}, "png"},
      {{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}, "gif"},
      {{0x49, 0x49, 0x2A, 0x00}, "tiff"},
      {{0x4D, 0x4D, 0x00, 0x2A, 0x01}, "tiff"},
      {{0x4D, 0x4D, 0x2A, 0x00}, "png"},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}, "png"},
      {{'%', 'P', 'D', 'F'}, "png"},
  };
  for (const auto& c : cases) {
    // The case's bytes are printed with any failure, since the table rows carry no names of their
    // own.
    SCOPED_TRACE(testing::PrintToString(c.data));
    EXPECT_STREQ(detect_image_extension(c.data), c.ext);
  }
}

// A name is simulated only when it starts with exactly Simulated_ or Engine_, underscore included;
// a bare prefix, other letter case, a leading space and the empty string all count as real
// printers.
TEST(SimulatedPrinter, IsAByteExactCaseSensitivePrefix) {
  struct Case {
    const char* name;
    bool simulated;
  };
  const Case cases[] = {
      {"Simulated_", true},      {"Engine_", true},        {"Simulated_Front", true}, {"Engine_2", true},
      {"Simulated", false},      {"Engine", false},        {"simulated_Front", false}, {"engine_x", false},
      {"SIMULATED_X", false},    {" Simulated_X", false},  {"", false},               {"HP LaserJet 4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_simulated_printer(c.name), c.simulated) << c.name;
}

TEST(FileNames, SafeFormsStayInTheirFolder) {
  struct Case {
    std::string text;
    bool spaces_too;
    std::string safe;
  };
  // Separators of either kind, reserved characters such as < > : " | ? * and control bytes each
  // become one underscore. Spaces change only when spaces_too is set, while dots and non-ASCII
  // bytes stay, so ../ becomes .._ and no longer names a parent folder.
  const Case cases[] = {
      {"HP LaserJet 4", false, "HP LaserJet 4"},
      {"HP LaserJet 4", true, "HP_LaserJet_4"},
      {"\\\\server\\share", true, "__server_share"},
      {"../../etc/passwd", false, ".._.._etc_passwd"},
      {"a<b>c:d\"e|f?g*h", false, "a_b_c_d_e_f_g_h"},
      {std::string("tab\tnl\ncr\rnul\0x", 15), false, "tab_nl_cr_nul_x"},
      {"Bürodrucker 2.0", false, "Bürodrucker 2.0"},
  };
  // The tab row's string is built with an explicit length of 15, so it keeps its embedded NUL and
  // the x after it; built from the literal alone, it would end at the NUL.
  for (const auto& c : cases) EXPECT_EQ(file_name_safe(c.text, c.spaces_too), c.safe) << c.text;
}

// A debug path joins the fixed folder, the printer name with separators and colons turned into
// underscores, and _print plus the extension.
TEST(FileNames, DebugFilesAndImageExtensions) {
  EXPECT_EQ(debug_print_path("Simulated_Front", "pdf"),
            "/Applications/web/app/orvanel/debug_prints/Simulated_Front_print.pdf");
  EXPECT_EQ(debug_print_path("Simulated_a\\b/c:d", "bin"),
            "/Applications/web/app/orvanel/debug_prints/Simulated_a_b_c_d_print.bin");
  const std::pair<const char*, const char*> exts[] = {
      {"/tmp/tamsel_raw_job_1_P.gif", "gif"}, {"/tmp/noext", "png"}, {"/tmp/.hidden", "png"},
      {"/tmp/dir.d/plain", "png"},            {"a.b.tiff", "tiff"},  {"/tmp/x (2).jpg", "jpg"},
  };
  // image_extension_of takes the text after the last dot of the final path component. A name with
  // no dot, a name whose only dot leads it, or a dot that sits only in a folder name all yield
  // png.
  for (auto [path, ext] : exts) EXPECT_EQ(image_extension_of(path), ext) << path;
}

// Fixture for simulated jobs. Sources go in a temporary folder, and every debug file a test reads
// is first passed through debug.add, which returns the same path.
class SimulatedJobs : public ::testing::Test {
 protected:
  printers::testing::FakeSpooler spooler;  // a simulated printer never reaches it
  testdoc::TempDir dir;
  testdoc::DebugFiles debug;
  // Writes the bytes under name in the temporary folder and returns the full path, ready to hand
  // to a handler.
  std::string file_with(const std::string& name, const Bytes& bytes) {
    std::string path = dir.file(name);
    testdoc::write_file(path, bytes);
    return path;
  }
};

TEST_F(SimulatedJobs, EachKindLandsInTheDebugFolder) {
  const std::string printer = testdoc::simulated("Kinds");
  // Engine_ is the other simulated prefix; the process id keeps this name apart from the debug
  // files of other test processes.
  const std::string engine_printer = "Engine_Kinds_" + std::to_string(::getpid());
  const Bytes raw = {0x1B, 0x40, 0x00, 0xFF, 'h', 'i'};
  const Bytes gif = testdoc::make_gif(4, 4, 1);

  // Stdout is captured across all four jobs so that the raw job's saved-path message can be
  // checked below.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(print_raw_data(spooler, printer, raw));
  ASSERT_TRUE(print_html_job(printer, "<p>order</p>"));
  ASSERT_TRUE(print_image_file(spooler, printer, file_with("tamsel_raw_job_1_x.gif", gif)));
  // The extension comes from the source file's name, not its bytes: the same GIF data saved
  // without an extension lands as .png.
  ASSERT_TRUE(print_image_file(spooler, engine_printer, file_with("noextension", gif)));
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(testdoc::read_file(debug.add(debug_print_path(printer, "bin"))), raw);
  EXPECT_EQ(testdoc::read_file(debug.add(debug_print_path(printer, "html"))), testdoc::bytes_of("<p>order</p>"));
  EXPECT_EQ(testdoc::read_file(debug.add(debug_print_path(printer, "gif"))), gif);
  EXPECT_EQ(testdoc::read_file(debug.add(debug_print_path(engine_printer, "png"))), gif);
  EXPECT_NE(out.find("📄 [Simulated Print] Saved print job to: " + debug_print_path(printer, "bin") + "\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::filesystem::exists(dir.file("tamsel_raw_job_1_x.gif")));  // the source stays
}

// The debug file must hold exactly the last job's bytes, not a mix of the two: the second PDF has
// one small page, against the first's two larger ones.
TEST_F(SimulatedJobs, ALaterPdfJobReplacesTheFile) {
  const std::string printer = testdoc::simulated("Twice");
  const Bytes first = testdoc::make_pdf({{200, 200}, {200, 200}});
  const Bytes second = testdoc::make_pdf({{100, 100}});
  ASSERT_TRUE(print_pdf_file(spooler, printer, file_with("one.pdf", first)));
  ASSERT_TRUE(print_pdf_file(spooler, printer, file_with("two.pdf", second)));
  EXPECT_EQ(testdoc::read_file(debug.add(debug_print_path(printer, "pdf"))), second);
}

// Backslashes, slashes and the colon all become underscores, so the name cannot reach outside the
// folder, and the file's parent is the debug folder itself.
TEST_F(SimulatedJobs, NamesWithPathCharactersGiveOneFileInTheFolder) {
  const std::string printer = testdoc::simulated("..\\..//up:and");
  ASSERT_TRUE(print_html_job(printer, "x"));
  std::string path = debug.add(debug_print_path(printer, "html"));
  EXPECT_EQ(std::filesystem::path(path).parent_path(), DEBUG_PRINTS_DIR);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// Both ways of failing the save report the same prefix followed by the operating system's own
// message and error number: writing onto a folder, and copying from a source that does not exist.
TEST_F(SimulatedJobs, ASaveThatCannotBeWrittenFailsWithTheSystemsText) {
  const std::string printer = testdoc::simulated("Blocked");
  // The debug file's place is taken by a folder.
  std::string path = debug.add(debug_print_path(printer, "bin"));
  std::filesystem::create_directories(path);
  auto saved = print_raw_data(spooler, printer, Bytes{1, 2, 3});
  ASSERT_FALSE(saved);
  EXPECT_EQ(print_failure_text(saved.failure()), "Failed to save debug print file: Is a directory (os error 21)");
  // A PDF job on a simulated printer copies its source, so a missing source fails at the same save
  // step.
  auto copied = print_pdf_file(spooler, testdoc::simulated("Gone"), dir.file("missing.pdf"));
  ASSERT_FALSE(copied);
  EXPECT_EQ(print_failure_text(copied.failure()), "Failed to save debug print file: No such file or directory (os error 2)");
}

// The handler is given no spooler, so no printer is looked up: every name that is not simulated is refused.
TEST(RealPrinters, HtmlIsRefusedOnEveryRealPrinter) {
  // Names that only look simulated, because they lack the underscore or use lower case, count as
  // real.
  for (const char* printer : {"No Such Printer", "simulated_lower", "Simulated", "Engine"}) {
    auto r = print_html_job(printer, "<html></html>");
    ASSERT_FALSE(r);
    EXPECT_EQ(print_failure_text(r.failure()), test_texts::HTML_REFUSAL);
  }
}

TEST(RealPrinters, ASpoolerThatCannotBeAskedFailsTheEnumeration) {
  // With CUPS_SERVER pointing at a socket that does not exist, the real CUPS spooler cannot list
  // printers, so both handlers fail at enumeration.
  EnvGuard nowhere("CUPS_SERVER", "/nonexistent/orvanel/cups.sock");
  auto cups = printers::make_cups_spooler();
  printers::Spooler& spooler = *cups;
  testdoc::TempDir dir;
  std::string pdf = dir.file("a.pdf");
  testdoc::write_file(pdf, testdoc::make_pdf({{100, 100}}));
  auto r = print_pdf_file(spooler, "Front Desk", pdf);
  ASSERT_FALSE(r);
  EXPECT_EQ(print_failure_text(r.failure()), "Failed to enumerate printers: Failed to enum printer device");
  // The image handler is given the PDF file and fails with the same text: the listing fails before
  // the file's content comes into play.
  auto i = print_image_file(spooler, "Front Desk", pdf);
  ASSERT_FALSE(i);
  EXPECT_EQ(print_failure_text(i.failure()), "Failed to enumerate printers: Failed to enum printer device");
}

// Each step names itself: for documents the listing, the exact name and the ticket's two steps; for raw
// jobs the exact name and the spooler's failure, in the printer library's debug text.
TEST(RealPrinters, FailuresNameTheirStep) {
  using printers::testing::FakeSpooler;
  testdoc::TempDir dir;
  const std::string pdf = dir.file("a.pdf");
  testdoc::write_file(pdf, testdoc::make_pdf({{100, 100}}));
  enum class Job { Document, Raw };
  struct Case {
    Job job;
    const char* printer;
    // Each case's arrange is a capture-less lambda, which converts to this plain function pointer
    // and sets one of the fake's failure switches.
    void (*arrange)(FakeSpooler&);
    const char* text;
  };
  // Name lookup is exact: lower case and a trailing space both miss the single entry Front. Ticket
  // failures map by kind, with GenericFailure going to the create step and ConverterFailure to the
  // build step.
  const Case cases[] = {
      {Job::Document, "Front", [](FakeSpooler& s) { s.devices_unreadable = true; },
       "Failed to enumerate printers: Failed to enum printer device"},
      {Job::Document, "front", [](FakeSpooler&) {}, "Printer 'front' not found"},
      {Job::Document, "Front ", [](FakeSpooler&) {}, "Printer 'Front ' not found"},
      {Job::Document, "Front", [](FakeSpooler& s) { s.ticket_failure = printers::PrintersErrorKind::GenericFailure; },
       "Failed to create print ticket: Failed to open print ticket provider"},
      {Job::Document, "Front", [](FakeSpooler& s) { s.ticket_failure = printers::PrintersErrorKind::ConverterFailure; },
       "Failed to build print ticket: Failed to decode print ticket"},
      {Job::Raw, "Front ", [](FakeSpooler&) {}, "Printer 'Front ' not found"},
      {Job::Raw, "Front", [](FakeSpooler& s) { s.refuse_open = true; },
       "Raw print failed: PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, backtrace: "
       "<disabled> }"},
      {Job::Raw, "Front", [](FakeSpooler& s) { s.refuse_documents = true; },
       "Raw print failed: PrintersError { message: \"StartDocPrinterW failed\", failure: JobFailure, backtrace: "
       "<disabled> }"},
  };
  // Each case gets a fresh fake holding only Front, so one case's failure switch cannot carry into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakeSpooler spooler;
    spooler.entries = {{"Front", 0}};
    c.arrange(spooler);
    if (c.job == Job::Raw) {
      auto r = print_raw_data(spooler, c.printer, Bytes{'h', 'i'});
      ASSERT_FALSE(r);
      EXPECT_EQ(print_failure_text(r.failure()), c.text);
      EXPECT_TRUE(spooler.documents.empty());
      continue;
    }
    // Document cases hold the PDF and the image handler to the same text, and neither of them
    // opens the printer.
    auto r = print_pdf_file(spooler, c.printer, pdf);
    ASSERT_FALSE(r);
    EXPECT_EQ(print_failure_text(r.failure()), c.text);
    auto i = print_image_file(spooler, c.printer, pdf);
    ASSERT_FALSE(i);
    EXPECT_EQ(print_failure_text(i.failure()), c.text);
    EXPECT_TRUE(spooler.opened.empty());
  }
}

// Each failure renders as its kind's prefix followed by the detail in a debug-like form. OS error
// codes expand to code, kind and message, system errors show their HRESULT in hex, and quotes and
// newlines inside messages are escaped.
TEST(PrintFailures, RenderLikeTheirDebugForm) {
  // These helpers wrap a detail in its failure kind and render it, so each row reads as a detail
  // against its expected text.
  auto pdf = [](PdfPrintFailure f) { return print_failure_text(print_failure(PrintFailureKind::PdfPrintFailed, f)); };
  auto image = [](ImagePrintFailure f) {
    return print_failure_text(print_failure(PrintFailureKind::ImagePrintFailed, std::move(f)));
  };
  const std::pair<std::string, std::string> cases[] = {
      {pdf(PdfPrintFailure::PdfiumLoadFailed(3)), "PDF print failed: PdfiumLoadFailed(3)"},
      {pdf(PdfPrintFailure::StartPageFailed(0, -1)), "PDF print failed: StartPageFailed(0, -1)"},
      {pdf(PdfPrintFailure::FailedToOpenPrinter()), "PDF print failed: FailedToOpenPrinter"},
      {pdf(PdfPrintFailure::FileIOError(2)),
       "PDF print failed: FileIOError(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"},
      {pdf(PdfPrintFailure::PrintTicketError(TicketConversionFailure::FailedToCorrectDevMode)),
       "PDF print failed: PrintTicketError(FailedToCorrectDevMode)"},
      {image(ImagePrintFailure::FailedToOpenDocument(system_error(E_FAIL_CODE, "Say \"no\"\n"))),
       "Image print failed: FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: \"Say \\\"no\\\"\\n\" })"},
      {image(ImagePrintFailure::DxgiPrintContextError(
           PrintContextFailure::FailedToStartJob(system_error(0x8007000E, "out")))),
       "Image print failed: DxgiPrintContextError(FailedToStartJob(Error { code: HRESULT(0x8007000E), message: "
       "\"out\" }))"},
      {image(ImagePrintFailure::InvalidPath(13)),
       "Image print failed: InvalidPath(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orvanel::printing

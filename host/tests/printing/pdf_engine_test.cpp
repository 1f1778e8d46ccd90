// Tests of the PDF engine library: pages, sizes, drawing, and why a document cannot be loaded.
#include <pdf_engine/pdf_engine.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_documents.hpp"

namespace {

using testdoc::hex32;

// Deleter for Doc: closes the engine document whenever the unique_ptr is destroyed, so an ASSERT
// that returns early still closes it.
struct Closer {
  void operator()(orvanel_pdf_document* d) const { orvanel_pdf_close(d); }
};
using Doc = std::unique_ptr<orvanel_pdf_document, Closer>;

// Holds the engine lock for its lifetime; each test declares it before its Doc, so the document,
// destroyed first in reverse order, is closed while the lock is still held.
struct Locked {
  Locked() { orvanel_pdf_lock(); }
  ~Locked() { orvanel_pdf_unlock(); }
};

TEST(PdfEngine, GivesPagesAndTheirSizes) {
  testdoc::TempDir dir;
  std::string path = dir.file("order.pdf");
  testdoc::write_file(path, testdoc::make_pdf({{595, 842}, {300, 200}, {612, 792}}));
  Locked lock;
  // Preset so that the EXPECT below shows that open wrote a code rather than leaving this one.
  unsigned code = 99;
  Doc doc(orvanel_pdf_open(path.c_str(), &code));
  ASSERT_TRUE(doc);
  EXPECT_EQ(code, ORVANEL_PDF_ERR_SUCCESS);
  ASSERT_EQ(orvanel_pdf_page_count(doc.get()), 3);
  double w = 0, h = 0;
  // Page indices count from zero: index 1 is the second page, 300 x 200.
  EXPECT_EQ(orvanel_pdf_page_size(doc.get(), 1, &w, &h), ORVANEL_PDF_ERR_SUCCESS);
  EXPECT_DOUBLE_EQ(w, 300);
  EXPECT_DOUBLE_EQ(h, 200);
  // With three pages, 3 is one past the end and -1 is below the start; both give ERR_PAGE.
  EXPECT_EQ(orvanel_pdf_page_size(doc.get(), 3, &w, &h), ORVANEL_PDF_ERR_PAGE);
  EXPECT_EQ(orvanel_pdf_page_size(doc.get(), -1, &w, &h), ORVANEL_PDF_ERR_PAGE);
}

TEST(PdfEngine, RelativePathsOpenFromTheCurrentFolder) {
  testdoc::TempDir dir;
  testdoc::write_file(dir.file("rel.pdf"), testdoc::make_pdf({{100, 100}}));
  auto old = std::filesystem::current_path();
  // open resolves the relative name against this folder; the old folder is restored right after
  // open, before any ASSERT can return and leave it changed.
  std::filesystem::current_path(dir.path());
  Locked lock;
  unsigned code = 99;
  Doc doc(orvanel_pdf_open("rel.pdf", &code));
  std::filesystem::current_path(old);
  ASSERT_TRUE(doc) << code;
  EXPECT_EQ(orvanel_pdf_page_count(doc.get()), 1);
}

TEST(PdfEngine, DrawsAPageOntoACairoContext) {
  testdoc::TempDir dir;
  std::string path = dir.file("draw.pdf");
  testdoc::write_file(path, testdoc::make_pdf({{100, 100}}));
  Locked lock;
  Doc doc(orvanel_pdf_open(path.c_str(), nullptr));
  ASSERT_TRUE(doc);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
  cairo_t* cr = cairo_create(s);
  EXPECT_EQ(orvanel_pdf_render_page(doc.get(), 0, cr), ORVANEL_PDF_ERR_SUCCESS);
  EXPECT_EQ(orvanel_pdf_render_page(doc.get(), 1, cr), ORVANEL_PDF_ERR_PAGE);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  // The blue square of the test page covers (10,10)-(60,60).
  auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  // The stride is in bytes; dividing by 4 gives pixels per row, so px[y * stride + x] is pixel (x,
  // y).
  int stride = cairo_image_surface_get_stride(s) / 4;
  // ARGB32 keeps blue in the low byte: 0.8 x 255 = 204 = 0xcc.
  EXPECT_EQ(px[30 * stride + 30] & 0xff, 0xccu);   // blue channel of (0.1, 0.2, 0.8)
  // The top byte is alpha; zero at (90,90) means that pixel kept the surface's initial
  // transparency.
  EXPECT_EQ(px[90 * stride + 90] >> 24, 0u);       // outside it nothing was drawn
  cairo_surface_destroy(s);
}

TEST(PdfEngine, ReportsWhyADocumentCannotBeLoaded) {
  testdoc::TempDir dir;
  struct Case {
    const char* name;
    testdoc::Bytes bytes;  // empty name: no file at all
    unsigned code;
  };
  // Standard handler dictionary with 32-byte O and U strings, which the engine must answer with a
  // password code, not a security code.
  const std::string standard = "<< /Filter /Standard /V 1 /R 2 /O " + hex32('A') + " /U " + hex32('B') + " /P -4 >>";
  const Case cases[] = {
      {"", {}, ORVANEL_PDF_ERR_FILE},
      {"text.pdf", testdoc::bytes_of("this is no PDF at all"), ORVANEL_PDF_ERR_FORMAT},
      {"empty.pdf", {}, ORVANEL_PDF_ERR_FORMAT},
      {"password.pdf", testdoc::make_encrypted_pdf(standard), ORVANEL_PDF_ERR_PASSWORD},
      {"foreign.pdf",
       testdoc::make_encrypted_pdf("<< /Filter /FooLock /V 2 /Length 128 /O " + hex32('C') + " >>"),
       ORVANEL_PDF_ERR_SECURITY},
  };
  Locked lock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unnamed case opens missing.pdf without writing it, giving ERR_FILE; empty.pdf is written
    // with zero bytes and gives ERR_FORMAT instead.
    std::string path = dir.file(*c.name ? c.name : "missing.pdf");
    if (*c.name) testdoc::write_file(path, c.bytes);
    unsigned code = 99;
    Doc doc(orvanel_pdf_open(path.c_str(), &code));
    EXPECT_FALSE(doc);
    EXPECT_EQ(code, c.code);
  }
  unsigned code = 99;
  // The folder exists but is not a file, and still yields ERR_FILE.
  EXPECT_EQ(orvanel_pdf_open(dir.path().c_str(), &code), nullptr);  // a folder is not a readable file
  EXPECT_EQ(code, ORVANEL_PDF_ERR_FILE);
}

}  // namespace

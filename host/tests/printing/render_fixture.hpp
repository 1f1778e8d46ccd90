// The rendering tests' fixture: a fake spooler that keeps each document job, an A5 ticket, and readers of
// the PDF that comes out.
#pragma once

#include <pdf_engine/pdf_engine.h>
#include <pdf_engine/render_records.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "drawn_pages.hpp"
#include "eventually.hpp"
#include "fake_spooler.hpp"
#include "printing/image_frames.hpp"
#include "printing/print_render.hpp"
#include "test_documents.hpp"

namespace orvanel::printing {

using printers::testing::FakeDocument;
using printers::testing::FakeSpooler;
using testdoc::Bytes;

inline constexpr PaperSize A5{419.5275590551181, 595.2755905511812};

struct Page {
  double width;
  double height;
};

// The pages of a PDF as the engine reads them.
inline std::vector<Page> pages_of(const std::string& pdf, const testdoc::TempDir& dir) {
  std::string path = dir.file("out-" + std::to_string(std::hash<std::string>{}(pdf)) + ".pdf");
  testdoc::write_file(path, testdoc::bytes_of(pdf));
  orvanel_pdf_lock();
  std::vector<Page> pages;
  if (orvanel_pdf_document* doc = orvanel_pdf_open(path.c_str(), nullptr)) {
    for (int i = 0; i < orvanel_pdf_page_count(doc); ++i) {
      Page p{};
      orvanel_pdf_page_size(doc, i, &p.width, &p.height);
      pages.push_back(p);
    }
    orvanel_pdf_close(doc);
  }
  orvanel_pdf_unlock();
  return pages;
}

// The colour of one point of a page drawn at one pixel per point.
inline std::uint32_t pixel_at(const std::string& pdf, const testdoc::TempDir& dir, int page, int x, int y) {
  return testdoc::DrawnPage(pdf, dir, page).at(x, y);
}

class Render : public ::testing::Test {
 protected:
  testdoc::TempDir dir;
  FakeSpooler spooler;
  PrintDevice device{"Front", nullptr};
  PrintTicket ticket{{{"sides", "two-sided-long-edge"}, {"print-scaling", "fit"}}, "iso_a5_148x210mm", A5};

  std::string file(const std::string& name, const Bytes& bytes) {
    std::string path = dir.file(name);
    testdoc::write_file(path, bytes);
    return path;
  }
  // The rendering of an image's failure, on a spooler of its own, which the refusal must leave unopened.
  std::string refusal(const std::string& path) {
    FakeSpooler fresh;
    auto failure = print_image_with_ticket(fresh, device, path, ticket);
    EXPECT_FALSE(failure) << path;
    EXPECT_EQ(fresh.opened.size(), 0u) << path;
    return failure ? std::string() : rendering(failure.failure());
  }
  FakeDocument only_document() {
    auto docs = spooler.documents;
    EXPECT_EQ(docs.size(), 1u);
    return docs.empty() ? FakeDocument{} : docs[0];
  }
};

}  // namespace orvanel::printing

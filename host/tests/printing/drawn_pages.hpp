// PDF pages as the engine draws them, at one pixel per point on white, for tests that look at output.
#pragma once

#include <pdf_engine/pdf_engine.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_documents.hpp"

namespace testdoc {

// Draws one page of a PDF into a white RGB image at one pixel per point and keeps the pixels for
// lookup.
class DrawnPage {
 public:
  DrawnPage(const std::string& pdf, const TempDir& dir, int page) {
    const std::string path = dir.file("drawn-page.pdf");
    write_file(path, bytes_of(pdf));
    // The engine lock covers open, size, render and close, and the unlock sits outside both ifs so
    // it runs on every path.
    orvanel_pdf_lock();
    if (orvanel_pdf_document* doc = orvanel_pdf_open(path.c_str(), nullptr)) {
      double w = 0, h = 0;
      if (orvanel_pdf_page_size(doc, page, &w, &h) == ORVANEL_PDF_ERR_SUCCESS) {
        // The page size is truncated to whole points, so a 595.28-point width gives 595 pixels.
        width_ = static_cast<int>(w);
        height_ = static_cast<int>(h);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        cairo_t* cr = cairo_create(s);
        // The surface is painted white first, so areas the page leaves undrawn read 0xffffff.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        orvanel_pdf_render_page(doc, page, cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        // Rows may be padded, so pixels are indexed by the stride in 32-bit words, not by width;
        // the mask drops the unused top byte of RGB24.
        const int stride = cairo_image_surface_get_stride(s) / 4;
        const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
        for (int y = 0; y < height_; ++y) {
          for (int x = 0; x < width_; ++x) pixels_.push_back(data[y * stride + x] & 0xffffff);
        }
        cairo_surface_destroy(s);
      }
      orvanel_pdf_close(doc);
    }
    orvanel_pdf_unlock();
  }

  int width() const { return width_; }
  int height() const { return height_; }
  // 0xRRGGBB; white outside the page.
  std::uint32_t at(int x, int y) const {
    // If the page could not be opened, width_ and height_ stay 0, so every lookup answers white.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xffffff;
    return pixels_[static_cast<std::size_t>(y * width_ + x)];
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace testdoc

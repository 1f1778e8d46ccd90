// Printing a PDF file: every page scaled to fit the ticket's paper and centred, under the engine's lock.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <pdf_engine/pdf_engine.h>

#include "platform/files.hpp"
#include "printing/pdf_job.hpp"
#include "printing/print_render.hpp"

namespace orvanel::printing {
namespace {

struct EngineLock {
  void lock() { orvanel_pdf_lock(); }
  void unlock() { orvanel_pdf_unlock(); }
};

struct DocumentCloser {
  void operator()(orvanel_pdf_document* d) const { orvanel_pdf_close(d); }
};

struct PageSize {
  double width;
  double height;
};

// Scales the page to fit the paper, keeping its proportions, centres it, and clips to the page.
void fit_page(cairo_t* cr, const PaperSize& paper, const PageSize& page) {
  double scale = std::min(paper.width / page.width, paper.height / page.height);
  cairo_translate(cr, (paper.width - page.width * scale) / 2, (paper.height - page.height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, 0, 0, page.width, page.height);
  cairo_clip(cr);
}

}  // namespace

std::string document_name(const std::string& file) {
  auto slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

Result<void, PdfPrintFailure> print_pdf_with_ticket(printers::Spooler& spooler, const PrintDevice& device,
                                                     const std::string& file, const PrintTicket& ticket) {
  // The file must be there and readable; it is closed again at once.
  if (auto readable = platform::open_for_reading(file); !readable) {
    return PdfPrintFailure::FileIOError(readable.failure().code);
  }
  if (!(ticket.paper.width > 0 && ticket.paper.height > 0)) {
    return PdfPrintFailure::PrintTicketError(TicketConversionFailure::FailedToCorrectDevMode());
  }

  // The document, its pages and the surface that holds its fonts all belong to the engine until the
  // surface is finished.
  EngineLock engine;
  std::unique_lock<EngineLock> hold(engine);
  unsigned code = ORVANEL_PDF_ERR_UNKNOWN;
  std::unique_ptr<orvanel_pdf_document, DocumentCloser> doc(orvanel_pdf_open(file.c_str(), &code));
  if (!doc) return PdfPrintFailure::PdfiumLoadFailed(code);

  // Every page is checked before anything reaches the spooler, so a broken page sends nothing. A
  // document without pages has no first page to draw: it fails too, rather than come out as a blank sheet.
  int count = orvanel_pdf_page_count(doc.get());
  if (count <= 0) return PdfPrintFailure::EmfCreateFailed(0);
  std::vector<PageSize> pages(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& size = pages[static_cast<std::size_t>(i)];
    if (orvanel_pdf_page_size(doc.get(), i, &size.width, &size.height) != ORVANEL_PDF_ERR_SUCCESS ||
        !(size.width > 0 && size.height > 0)) {
      return PdfPrintFailure::EmfCreateFailed(i);
    }
  }

  PdfJob job;
  if (!job.open(spooler, device.name)) return PdfPrintFailure::FailedToOpenPrinter();
  if (!job.start(document_name(file), ticket, ticket.paper.width, ticket.paper.height)) {
    return PdfPrintFailure::StartDocFailed(-1);
  }
  for (int i = 0; i < count; ++i) {
    if (!job.healthy()) return PdfPrintFailure::StartPageFailed(i, -1);
    cairo_t* cr = cairo_create(job.surface());
    fit_page(cr, ticket.paper, pages[static_cast<std::size_t>(i)]);
    unsigned rendered = orvanel_pdf_render_page(doc.get(), i, cr);
    if (rendered != ORVANEL_PDF_ERR_SUCCESS) {
      cairo_destroy(cr);
      return rendered == ORVANEL_PDF_ERR_PAGE ? PdfPrintFailure::EmfCreateFailed(i)
                                              : PdfPrintFailure::EmfPlaybackFailed(i);
    }
    bool shown = job.show_page(cr);
    cairo_destroy(cr);
    if (!shown) return PdfPrintFailure::EndPageFailed(i, -1);
  }
  if (!job.finish_surface()) return PdfPrintFailure::EndDocFailed(-1);
  doc.reset();
  hold.unlock();
  if (!job.end_document()) return PdfPrintFailure::EndDocFailed(-1);
  return {};
}

}  // namespace orvanel::printing

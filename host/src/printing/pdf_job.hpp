// One spooler job of type application/pdf, fed by a cairo PDF surface as the surface produces its output,
// so that memory does not grow with the number of pages. Every step answers the printer library's record:
// the spooler's own, or one naming cairo's status when the surface failed.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <printers/spooler.hpp>

#include "printing/print_devices.hpp"

namespace orvanel::printing {

class PdfJob {
 public:
  PdfJob() = default;
  ~PdfJob();
  PdfJob(const PdfJob&) = delete;
  PdfJob& operator=(const PdfJob&) = delete;

  // Fails when the printer cannot be opened.
  printers::PrintersStatus open(printers::Spooler& spooler, const std::string& printer_name);
  // Starts the document with the ticket's options and print-scaling=none (the pages come fitted already),
  // and a surface whose first page has the given size. Fails when the spooler refuses the document or the
  // surface cannot be made.
  printers::PrintersStatus start(const std::string& doc_name, const PrintTicket& ticket, double width,
                                 double height);
  // The same for a document whose PDF bytes are made elsewhere: they come through write() and end_page(),
  // and there is no surface.
  printers::PrintersStatus start(const std::string& doc_name, const PrintTicket& ticket);

  cairo_surface_t* surface() const { return surface_; }
  // True while the surface and every write to the spooler have succeeded.
  bool healthy() const;
  // Ends the surface's page and sends it; fails when the surface or the spooler failed meanwhile, or the
  // spooler no longer takes the document (then nothing more goes out).
  printers::PrintersStatus show_page(cairo_t* cr);
  // Takes bytes of the document; fails once writing to the spooler has failed.
  printers::PrintersStatus write(std::span<const std::uint8_t> bytes);
  // Sends what the page wrote and ends it, with the same answer as show_page.
  printers::PrintersStatus end_page();
  // Finishes the surface (fonts are written then) and the document; fails on any failure. end_document
  // sends whatever is still buffered first.
  printers::PrintersStatus finish_surface();
  printers::PrintersStatus end_document();

 private:
  static cairo_status_t on_write(void* closure, const unsigned char* data, unsigned int length);
  printers::PrintersStatus start_document(const std::string& doc_name, const PrintTicket& ticket);
  printers::PrintersStatus flush();
  // The first failure, kept: every later step answers it.
  printers::PrintersStatus failed(printers::PrintersError error);
  // Why the job no longer goes on: that failure, else the surface's status (or the given one), else that no
  // document is open.
  printers::PrintersError stopped(cairo_status_t status = CAIRO_STATUS_SUCCESS) const;

  std::unique_ptr<printers::SpoolerPrinter> printer_;
  cairo_surface_t* surface_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  bool write_failed_ = false;  // nothing more goes out
  std::optional<printers::PrintersError> failure_;
};

}  // namespace orvanel::printing

// One spooler job of type application/pdf, fed by a cairo PDF surface as the surface produces its output,
// so that memory does not grow with the number of pages.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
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

  // False when the printer cannot be opened.
  bool open(printers::Spooler& spooler, const std::string& printer_name);
  // Starts the document with the ticket's options and print-scaling=none (the pages come fitted already),
  // and a surface whose first page has the given size. False when the spooler refuses the document.
  bool start(const std::string& doc_name, const PrintTicket& ticket, double width, double height);

  cairo_surface_t* surface() const { return surface_; }
  // True while the surface and every write to the spooler have succeeded.
  bool healthy() const;
  // Ends the surface's page and sends it; false when the surface or the spooler failed meanwhile, or the
  // spooler no longer takes the document (then nothing more goes out).
  bool show_page(cairo_t* cr);
  // Finishes the surface (fonts are written then) and the document; false on any failure.
  bool finish_surface();
  bool end_document();

 private:
  static cairo_status_t on_write(void* closure, const unsigned char* data, unsigned int length);
  bool flush();

  std::unique_ptr<printers::SpoolerPrinter> printer_;
  cairo_surface_t* surface_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  bool write_failed_ = false;
};

}  // namespace orvanel::printing

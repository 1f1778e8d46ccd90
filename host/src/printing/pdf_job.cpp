// One PDF document job fed to the spooler page by page.
#include "printing/pdf_job.hpp"

#include <cairo-pdf.h>

#include <span>

namespace orvanel::printing {
namespace {
// cairo writes in small pieces; the spooler gets them in larger ones.
constexpr std::size_t FLUSH_AT = 256 * 1024;
}  // namespace

PdfJob::~PdfJob() {
  // An unfinished surface finishes itself when destroyed; after a failure nothing more goes out.
  write_failed_ = true;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

bool PdfJob::open(printers::Spooler& spooler, const std::string& printer_name) {
  auto opened = spooler.open(printer_name);
  if (!opened) return false;
  printer_ = std::move(opened.value());
  return true;
}

bool PdfJob::start_document(const std::string& doc_name, const PrintTicket& ticket) {
  printers::JobOptions options;
  for (const auto& [name, value] : ticket.options) {
    if (name != "print-scaling") options.emplace_back(name, value);
  }
  options.emplace_back("print-scaling", "none");
  if (!printer_->start_doc(doc_name, "application/pdf", options)) return false;
  buffer_.reserve(FLUSH_AT + 64 * 1024);
  return true;
}

bool PdfJob::start(const std::string& doc_name, const PrintTicket& ticket, double width, double height) {
  if (!start_document(doc_name, ticket)) return false;
  surface_ = cairo_pdf_surface_create_for_stream(&PdfJob::on_write, this, width, height);
  return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
}

bool PdfJob::start(const std::string& doc_name, const PrintTicket& ticket) { return start_document(doc_name, ticket); }

cairo_status_t PdfJob::on_write(void* closure, const unsigned char* data, unsigned int length) {
  auto* job = static_cast<PdfJob*>(closure);
  return job->write({data, length}) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool PdfJob::write(std::span<const std::uint8_t> bytes) {
  if (write_failed_) return false;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return buffer_.size() < FLUSH_AT || flush();
}

bool PdfJob::flush() {
  if (write_failed_) return false;
  if (!buffer_.empty() && !printer_->write(std::span<const std::uint8_t>(buffer_.data(), buffer_.size()))) {
    write_failed_ = true;
  }
  buffer_.clear();
  return !write_failed_;
}

bool PdfJob::healthy() const {
  if (write_failed_ || printer_ == nullptr) return false;
  return surface_ == nullptr || cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
}

bool PdfJob::show_page(cairo_t* cr) {
  cairo_show_page(cr);
  if (surface_ == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
  return end_page();
}

bool PdfJob::end_page() {
  // The page goes out whole before the next one is drawn, and the spooler says whether it still takes
  // the document, so that a dropped job stops here rather than at the end of the document.
  if (!healthy() || !flush()) return false;
  if (!printer_->end_page()) write_failed_ = true;
  return !write_failed_;
}

bool PdfJob::finish_surface() {
  cairo_surface_finish(surface_);
  return healthy() && flush();
}

bool PdfJob::end_document() {
  return flush() && printer_->end_doc().ok();
}

}  // namespace orvanel::printing

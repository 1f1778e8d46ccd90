// One PDF document job fed to the spooler page by page.
#include "printing/pdf_job.hpp"

#include <cairo-pdf.h>

#include <span>

namespace orvanel::printing {
namespace {
// cairo writes in small pieces; the spooler gets them in larger ones.
constexpr std::size_t FLUSH_AT = 256 * 1024;

// cairo's status text as a generic failure record of the printer library.
printers::PrintersError surface_error(cairo_status_t status) {
  return printers::make_printers_error(cairo_status_to_string(status), printers::PrintersErrorKind::GenericFailure);
}
}  // namespace

// The surface is destroyed in the body, while printer_ and buffer_ still exist, since its last
// output calls on_write on this object.
PdfJob::~PdfJob() {
  // An unfinished surface finishes itself when destroyed; after a failure nothing more goes out.
  write_failed_ = true;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

// Later failures never replace the first; each caller gets that one back.
printers::PrintersStatus PdfJob::failed(printers::PrintersError error) {
  write_failed_ = true;
  if (!failure_) failure_ = std::move(error);
  return *failure_;
}

printers::PrintersError PdfJob::stopped(cairo_status_t status) const {
  if (failure_) return *failure_;
  if (status == CAIRO_STATUS_SUCCESS && surface_ != nullptr) status = cairo_surface_status(surface_);
  if (status != CAIRO_STATUS_SUCCESS) return surface_error(status);
  return printers::make_printers_error("the document is not open", printers::PrintersErrorKind::JobFailure);
}

// printer_ is set only on success; every later step uses it, so open must succeed before start.
printers::PrintersStatus PdfJob::open(printers::Spooler& spooler, const std::string& printer_name) {
  auto opened = spooler.open(printer_name);
  if (!opened) return opened.failure();
  printer_ = std::move(opened.value());
  return {};
}

// Any print-scaling in the ticket is dropped, so the document carries exactly one value, none.
printers::PrintersStatus PdfJob::start_document(const std::string& doc_name, const PrintTicket& ticket) {
  printers::JobOptions options;
  for (const auto& [name, value] : ticket.options) {
    if (name != "print-scaling") options.emplace_back(name, value);
  }
  options.emplace_back("print-scaling", "none");
  if (auto started = printer_->start_doc(doc_name, "application/pdf", options); !started) return started.failure();
  // Room past FLUSH_AT, so a write of up to 64 KiB that crosses it fits without the vector
  // growing.
  buffer_.reserve(FLUSH_AT + 64 * 1024);
  return {};
}

printers::PrintersStatus PdfJob::start(const std::string& doc_name, const PrintTicket& ticket, double width,
                                       double height) {
  if (auto started = start_document(doc_name, ticket); !started) return started;
  // cairo returns an error surface rather than null, so its status is checked here and the
  // destructor still destroys it.
  surface_ = cairo_pdf_surface_create_for_stream(&PdfJob::on_write, this, width, height);
  const cairo_status_t status = cairo_surface_status(surface_);
  if (status != CAIRO_STATUS_SUCCESS) return surface_error(status);
  return {};
}

printers::PrintersStatus PdfJob::start(const std::string& doc_name, const PrintTicket& ticket) {
  return start_document(doc_name, ticket);
}

// closure is the job itself; a false write becomes CAIRO_STATUS_WRITE_ERROR, which puts the
// surface in error, so healthy() is false from then on.
cairo_status_t PdfJob::on_write(void* closure, const unsigned char* data, unsigned int length) {
  auto* job = static_cast<PdfJob*>(closure);
  return job->write({data, length}) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Example: pieces of 4 KiB reach FLUSH_AT (262,144 bytes) on the 64th, which sends all of them at
// once.
printers::PrintersStatus PdfJob::write(std::span<const std::uint8_t> bytes) {
  if (write_failed_) return stopped();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (buffer_.size() < FLUSH_AT) return {};
  return flush();
}

// The buffer is cleared even when the spooler refuses it; failed() then stops everything after.
printers::PrintersStatus PdfJob::flush() {
  if (write_failed_) return stopped();
  if (!buffer_.empty()) {
    auto written = printer_->write(std::span<const std::uint8_t>(buffer_.data(), buffer_.size()));
    buffer_.clear();
    if (!written) return failed(written.failure());
  }
  return {};
}

// False before open succeeded; a job without a surface depends only on its writes.
bool PdfJob::healthy() const {
  if (write_failed_ || printer_ == nullptr) return false;
  return surface_ == nullptr || cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
}

printers::PrintersStatus PdfJob::show_page(cairo_t* cr) {
  cairo_show_page(cr);
  if (surface_ == nullptr) return stopped(CAIRO_STATUS_NULL_POINTER);
  if (const cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) return stopped(status);
  return end_page();
}

printers::PrintersStatus PdfJob::end_page() {
  // The page goes out whole before the next one is drawn, and the spooler says whether it still takes
  // the document, so that a dropped job stops here rather than at the end of the document.
  if (!healthy()) return stopped();
  if (auto flushed = flush(); !flushed) return flushed;
  if (auto ended = printer_->end_page(); !ended) return failed(ended.failure());
  return {};
}

// Finishing writes the document's last bytes through on_write, and flush sends them; end_document
// then finds the buffer empty.
printers::PrintersStatus PdfJob::finish_surface() {
  cairo_surface_finish(surface_);
  if (!healthy()) return stopped();
  return flush();
}

// The buffer goes out before end_doc, so no bytes follow the end of the document.
printers::PrintersStatus PdfJob::end_document() {
  if (auto flushed = flush(); !flushed) return flushed;
  return printer_->end_doc();
}

}  // namespace orvanel::printing

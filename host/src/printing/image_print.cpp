// Printing an image file: every frame one page of its own size, in one PDF document job.
#include <cairo-pdf.h>

#include "platform/files.hpp"
#include "printing/image_frames.hpp"
#include "printing/pdf_job.hpp"
#include "printing/print_render.hpp"

namespace orvanel::printing {

Result<void, ImagePrintFailure> print_image_with_ticket(printers::Spooler& spooler, const PrintDevice& device,
                                                        const std::string& file, const PrintTicket& ticket) {
  // The file must be there and readable; it is closed again at once.
  if (auto readable = platform::open_for_reading(file); !readable) {
    return ImagePrintFailure::InvalidPath(readable.failure().code);
  }

  auto frames = open_image_frames(file);
  if (!frames) return ImagePrintFailure::FailedToOpenDocument(system_error(E_FAIL_CODE, frames.error()));
  // The first frame is decoded before the job starts, so an image that cannot be read sends nothing.
  auto first = (*frames)->next();
  if (!first) return ImagePrintFailure::FailedToOpenDocument(system_error(E_FAIL_CODE, first.error()));
  ImageFrame frame = std::move(*first);

  PdfJob job;
  if (!job.open(spooler, device.name)) {
    return ImagePrintFailure::DxgiPrintContextError(
        PrintContextFailure::FailedToStartJob(spooler_refusal(SpoolerRefusal::PrinterNotOpened)));
  }
  if (!job.start(document_name(file), ticket, frame.width_points(), frame.height_points())) {
    return ImagePrintFailure::DxgiPrintContextError(
        PrintContextFailure::FailedToStartJob(spooler_refusal(SpoolerRefusal::DocumentRefused)));
  }
  for (std::size_t i = 0; i < (*frames)->count(); ++i) {
    if (i > 0) {
      frame.pixels.reset();  // one frame's pixels at a time
      auto next = (*frames)->next();
      if (!next) return ImagePrintFailure::RenderError(system_error(E_FAIL_CODE, next.error()));
      frame = std::move(*next);
    }
    cairo_pdf_surface_set_size(job.surface(), frame.width_points(), frame.height_points());
    cairo_t* cr = cairo_create(job.surface());
    cairo_scale(cr, 72.0 / frame.dpi_x, 72.0 / frame.dpi_y);
    // Only the part of the frame that has pixels is drawn; the rest of the page stays blank.
    if (frame.pixels) {
      cairo_set_source_surface(cr, frame.pixels.get(), frame.x, frame.y);
      cairo_paint(cr);
    }
    cairo_status_t drawn = cairo_status(cr);
    bool shown = drawn == CAIRO_STATUS_SUCCESS && job.show_page(cr);
    cairo_destroy(cr);
    if (!shown) {
      return ImagePrintFailure::RenderError(drawn != CAIRO_STATUS_SUCCESS
                                                ? system_error(E_FAIL_CODE, cairo_status_to_string(drawn))
                                                : spooler_refusal(SpoolerRefusal::WriteFailed));
    }
  }
  if (!job.finish_surface() || !job.end_document()) {
    return ImagePrintFailure::DxgiPrintContextError(PrintContextFailure::FailedToClosePrintControl(
        spooler_refusal(SpoolerRefusal::DocumentNotCompleted)));
  }
  return {};
}

}  // namespace orvanel::printing

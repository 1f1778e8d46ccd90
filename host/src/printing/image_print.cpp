// Printing an image file: every frame one page of its own size, in one PDF document job.
#include <cairo-pdf.h>

#include <algorithm>
#include <vector>

#include "platform/files.hpp"
#include "printing/image_frames.hpp"
#include "printing/pdf_job.hpp"
#include "printing/print_render.hpp"

namespace orvanel::printing {
namespace {

// cairo copies each image it writes into a page, converted, whole, while it writes it: a page drawn as
// one image would hold its pixels twice. Drawn as bands of about a megapixel, each over its rows of
// the frame's own buffer, only one band is copied at a time. The bands must live until the page is
// written: cairo reads them then, and copies any that goes before.
constexpr std::uint64_t BAND_PIXELS = 1 << 20;

std::vector<Surface> draw_in_bands(cairo_t* cr, const ImageFrame& frame) {
  std::vector<Surface> bands;
  cairo_surface_t* pixels = frame.pixels.get();
  PixelRect part = frame.drawn;
  if (part.width == 0 || part.height == 0) {
    part = {0, 0, static_cast<std::uint32_t>(cairo_image_surface_get_width(pixels)),
            static_cast<std::uint32_t>(cairo_image_surface_get_height(pixels))};
  }
  if (part.width == 0 || part.height == 0) return bands;
  cairo_surface_flush(pixels);
  unsigned char* data = cairo_image_surface_get_data(pixels);
  const int stride = cairo_image_surface_get_stride(pixels);
  const auto rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, BAND_PIXELS / part.width));
  for (std::uint32_t top = 0; top < part.height; top += rows) {
    const std::uint32_t height = std::min(rows, part.height - top);
    unsigned char* first = data + static_cast<std::ptrdiff_t>(part.top + top) * stride + part.left * 4u;
    Surface band(cairo_image_surface_create_for_data(first, CAIRO_FORMAT_ARGB32, static_cast<int>(part.width),
                                                     static_cast<int>(height), stride));
    cairo_set_source_surface(cr, band.get(), frame.x, frame.y + top);
    cairo_paint(cr);
    bands.push_back(std::move(band));
  }
  return bands;
}

}  // namespace

Result<void, ImagePrintFailure> print_image_with_ticket(printers::Spooler& spooler, const PrintDevice& device,
                                                        const std::string& file, const PrintTicket& ticket) {
  // The file must be there and readable; it is closed again at once.
  if (auto readable = platform::open_for_reading(file); !readable) {
    return ImagePrintFailure::InvalidPath(readable.failure().code);
  }

  auto frames = open_image_frames(file);
  if (!frames) return ImagePrintFailure::FailedToOpenDocument(image_error(frames.failure()));
  // The first frame is decoded before the job starts, so an image that cannot be read sends nothing.
  auto first = (*frames)->next();
  if (!first) return ImagePrintFailure::FailedToOpenDocument(image_error(first.failure()));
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
      if (!next) return ImagePrintFailure::RenderError(image_error(next.failure()));
      frame = std::move(*next);
    }
    cairo_pdf_surface_set_size(job.surface(), frame.width_points(), frame.height_points());
    cairo_t* cr = cairo_create(job.surface());
    cairo_scale(cr, 72.0 / frame.dpi_x, 72.0 / frame.dpi_y);
    // Only the part of the frame that has pixels is drawn; the rest of the page stays blank.
    std::vector<Surface> bands;
    if (frame.pixels) bands = draw_in_bands(cr, frame);
    cairo_status_t drawn = cairo_status(cr);
    bool shown = drawn == CAIRO_STATUS_SUCCESS && job.show_page(cr);
    cairo_destroy(cr);
    bands.clear();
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

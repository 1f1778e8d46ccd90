// The frames of an image file, decoded one at a time: the frames of an animated GIF (as shown, each one
// composed over the ones before), the pages of a TIFF, one frame for anything else.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace orvanel::printing {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ImageFrame {
  Surface pixels;  // ARGB32
  double dpi_x = 96;
  double dpi_y = 96;
  // The frame's own size in points, from its pixels and resolution.
  double width_points() const;
  double height_points() const;
};

class ImageFrames {
 public:
  virtual ~ImageFrames() = default;
  virtual std::size_t count() const = 0;
  // Frames are read in order, each once.
  virtual Result<ImageFrame> next() = 0;
};

// Fails with the decoder's message when the file is no image it can read.
Result<std::unique_ptr<ImageFrames>> open_image_frames(const std::string& path);

// The number of images in GIF data, from its block structure (0 when it is no GIF).
std::size_t count_gif_frames(std::span<const std::uint8_t> data);

}  // namespace orvanel::printing

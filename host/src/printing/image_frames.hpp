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

// A frame of more pixels than this is refused before it is decoded, whatever the size of its file. A frame
// is drawn from a cairo surface of 4 bytes a pixel, and the decoder holds about as much again on the way
// there, so one image job needs at most about 800 MB for its pixels; frames are decoded one at a time, so
// the number of frames does not add to that. 100 megapixels is an A4 page at well over 1200 dpi.
inline constexpr std::uint64_t MAX_FRAME_PIXELS = 100'000'000;

// The text that refuses an image whose frame is width x height pixels.
std::string too_many_pixels(std::uint64_t width, std::uint64_t height);

// Fails with the decoder's message when the file is no image it can read, and with too_many_pixels() when
// a frame of it is larger than MAX_FRAME_PIXELS.
Result<std::unique_ptr<ImageFrames>> open_image_frames(const std::string& path);

// What GIF data says of itself in its block structure: the number of images, and the canvas they are
// composed on, the logical screen grown to hold every image's extent.
struct GifLayout {
  std::size_t frames = 0;  // 0 when it is no GIF
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
GifLayout read_gif_layout(std::span<const std::uint8_t> data);

}  // namespace orvanel::printing

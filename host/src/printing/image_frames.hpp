// The frames of an image file, decoded one at a time: the frames of an animated GIF (as shown, each one
// composed over the ones before), the pages of a TIFF, one frame for anything else.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::printing {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// One page: the frame's size in pixels, and what is drawn on it, placed at x, y. The pixels may cover
// less than the frame (nothing else of it shows), or be absent on a page that shows nothing.
struct ImageFrame {
  Surface pixels;  // ARGB32
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  double dpi_x = 96;
  double dpi_y = 96;
  // The frame's own size in points, from its size in pixels and its resolution.
  double width_points() const;
  double height_points() const;
};
// A frame whose pixels cover it whole.
ImageFrame whole_frame(Surface pixels);

class ImageFrames {
 public:
  virtual ~ImageFrames() = default;
  virtual std::size_t count() const = 0;
  // The pixels that drawing every frame takes, added up.
  virtual std::uint64_t pixels() const = 0;
  // Frames are read in order, each once.
  virtual Result<ImageFrame> next() = 0;
};

// A frame of more pixels than this is refused before it is decoded, whatever the size of its file. A frame
// is drawn from a cairo surface of 4 bytes a pixel, and the decoder holds about as much again on the way
// there, so one image job needs at most about 800 MB for its pixels; frames are decoded one at a time, so
// the number of frames does not add to that. 100 megapixels is an A4 page at well over 1200 dpi.
inline constexpr std::uint64_t MAX_FRAME_PIXELS = 100'000'000;

// What one image job may draw in all, whatever its frames: frames are drawn one after another, so this
// bounds the job's time, not its memory. Drawing and sending a page of 100 megapixels takes about 12 s on
// a slow machine, so a job of four such pages ends within a minute. Each frame is a page of paper, and
// each page costs its own work whatever its size, so the frames are counted too.
inline constexpr std::uint64_t MAX_JOB_PIXELS = 4 * MAX_FRAME_PIXELS;
inline constexpr std::size_t MAX_JOB_FRAMES = 10'000;

// The text that refuses an image whose frame is width x height pixels.
std::string too_many_pixels(std::uint64_t width, std::uint64_t height);
// The text that refuses an image whose frames draw more than MAX_JOB_PIXELS or are more than MAX_JOB_FRAMES.
std::string too_much_to_draw(std::size_t frames, std::uint64_t pixels);
// The text that refuses an image whose data ends, or breaks off, before its frames are filled.
std::string incomplete_image();

// Fails with the decoder's message when the file is no image it can read or breaks off before its frames
// are whole, with too_many_pixels() when a frame of it is larger than MAX_FRAME_PIXELS, and with
// too_much_to_draw() when its frames together are more than one job may draw.
Result<std::unique_ptr<ImageFrames>> open_image_frames(const std::string& path);

// A part of a GIF's canvas, in pixels.
struct GifRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What GIF data says of itself in its block structure: the number of images, and the canvas they are
// composed on, the logical screen grown to hold every image's extent; for each image the part of the
// canvas that the images up to it cover, which is what its page draws, and those parts' pixels added up.
// Reading stops after MAX_JOB_FRAMES + 1 images.
struct GifLayout {
  std::size_t frames = 0;  // 0 when it is no GIF
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool complete = false;  // the data holds every block up to the trailer
  std::vector<GifRect> pages;
  std::uint64_t pixels = 0;
};
GifLayout read_gif_layout(std::span<const std::uint8_t> data);

}  // namespace orvanel::printing

// The decoders behind open_image_frames(), for its own use: libtiff for every page of a TIFF, gdk-pixbuf
// for everything else, each refusing a frame over MAX_FRAME_PIXELS before it decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.hpp"
#include "printing/image_frames.hpp"

namespace orvanel::printing {

inline bool exceeds_pixel_limit(std::uint64_t width, std::uint64_t height) {
  return width * height > MAX_FRAME_PIXELS;
}

// The pages of a TIFF file; gdk-pixbuf would give only the first.
Result<std::unique_ptr<ImageFrames>> open_tiff_pages(const std::string& path);

// Any image gdk-pixbuf reads: an animation when it has more than one frame and gif_frames (what the GIF's
// own block structure counts) says so too, else one still frame turned upright.
Result<std::unique_ptr<ImageFrames>> open_pixbuf_frames(const std::string& path, std::size_t gif_frames);

}  // namespace orvanel::printing

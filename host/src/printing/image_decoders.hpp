// The decoders behind open_image_frames(), for its own use: libtiff for every page of a TIFF, GIF by its
// own blocks, gdk-pixbuf for everything else, each refusing a frame over MAX_FRAME_PIXELS before it
// decodes it, and a frame whose data ends before it is filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/fd_io.hpp"

#include "platform/result.hpp"
#include "printing/image_frames.hpp"

namespace orvanel::printing {

inline bool exceeds_pixel_limit(std::uint64_t width, std::uint64_t height) {
  return width * height > MAX_FRAME_PIXELS;
}

// A file's bytes, read forward only, from memory or from the file in pieces, so that a decoder that walks
// a file's structure holds one piece of it at a time.
class ForwardBytes {
 public:
  explicit ForwardBytes(std::span<const std::uint8_t> data) : view_(data) {}
  explicit ForwardBytes(platform::UniqueFd fd) : fd_(std::move(fd)), storage_(64 * 1024) {}

  // Each false at the end of the data, or when the file cannot be read (error() tells).
  bool byte(std::uint8_t& out) {
    if (pos_ == view_.size() && !refill()) return false;
    out = view_[pos_++];
    return true;
  }
  bool read(std::uint8_t* out, std::size_t n);
  bool skip(std::size_t n) { return read(nullptr, n); }
  const std::string& error() const { return error_; }

 private:
  bool refill();

  std::span<const std::uint8_t> view_;
  std::size_t pos_ = 0;
  platform::UniqueFd fd_;
  std::vector<std::uint8_t> storage_;
  std::string error_;
};

// The pages of a TIFF file; gdk-pixbuf would give only the first.
ImageResult<std::unique_ptr<ImageFrames>> open_tiff_pages(const std::string& path);

// The images of a GIF file, each composed over the ones before it as the file says.
ImageResult<std::unique_ptr<ImageFrames>> open_gif_frames(const std::string& path);

// Any other image gdk-pixbuf reads, as one still frame turned upright. Its claim on memory is taken as
// soon as the loader knows the image's size, before it decodes the pixels.
ImageResult<std::unique_ptr<ImageFrames>> open_pixbuf_frames(const std::string& path, ImageMemory& memory);

// A surface over pixels someone else allocated, premultiplied native ARGB, which release(owner) frees
// when the surface goes (or at once, when no surface can be made).
ImageResult<Surface> surface_over(unsigned char* data, int width, int height, int stride, void* owner,
                                  void (*release)(void*));

}  // namespace orvanel::printing

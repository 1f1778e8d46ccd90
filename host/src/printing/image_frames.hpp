// The frames of an image file, decoded one at a time: the frames of an animated GIF (as shown, each one
// composed over the ones before), the pages of a TIFF, one frame for anything else.
#pragma once

#include <cairo.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "printing/print_failures.hpp"

namespace orvanel::printing {

// An image step's value, or why the image cannot be printed.
template <class T>
using ImageResult = Result<T, ImageFailure>;
inline ImageFailure image_words(std::string words) {
  return ImageFailure::Words(std::move(words));
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A part of an image, in pixels.
struct PixelRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using GifRect = PixelRect;

// One page: the frame's size in pixels, and what is drawn on it, placed at x, y. The pixels may cover
// less than the frame (nothing else of it shows), or be absent on a page that shows nothing. Only the part
// of the pixels that `drawn` names is shown (all of them when it is empty): a decoder may keep one buffer
// for every page and let each page show its own part of it.
struct ImageFrame {
  Surface pixels;  // ARGB32
  PixelRect drawn;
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

// The memory that the pixels of all image jobs together may hold at once. Image jobs run side by side, each
// on its own task, and one job's pixels alone can take most of a gigabyte: each job takes a claim on what
// its pixels will hold before it decodes them, and gives it back when it ends, so that large images print
// one after another rather than all at once. Claims of the shared part are granted in the order they are
// asked for, so none is passed over for long; small claims have a lane of their own and never queue
// behind large ones. A claim larger than the shared part is cut to it: such a job prints when it is alone.
class ImageMemory {
 public:
  struct Limits {
    std::uint64_t shared = 0;       // bytes that large claims share
    std::uint64_t small_claim = 0;  // a claim of at most this many bytes is small
    std::uint64_t small_lane = 0;   // bytes that small claims share
    std::chrono::milliseconds wait{0};
  };
  explicit ImageMemory(Limits limits) : limits_(limits) {}
  ImageMemory(const ImageMemory&) = delete;
  ImageMemory& operator=(const ImageMemory&) = delete;

  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept { *this = std::move(other); }
    Claim& operator=(Claim&& other) noexcept;
    ~Claim() { release(); }
    std::uint64_t bytes() const { return bytes_; }
    bool held() const { return owner_ != nullptr; }

   private:
    friend class ImageMemory;
    void release();
    ImageMemory* owner_ = nullptr;
    bool small_ = false;
    std::uint64_t bytes_ = 0;
  };

  // Waits until the bytes can be held, at most limits.wait; fails with a MemoryBusy refusal then.
  ImageResult<Claim> take(std::uint64_t bytes);

  std::uint64_t held() const;
  std::size_t waiting() const;
  // The most that claims held at once since this began.
  std::uint64_t most_held() const;
  const Limits& limits() const { return limits_; }

 private:
  struct Lane {
    std::uint64_t held = 0;
    std::list<int> queue;  // waiters in the order they came
  };
  void give_back(bool small, std::uint64_t bytes);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Lane shared_;
  Lane small_;
  int next_waiter_ = 0;
  std::uint64_t most_held_ = 0;
};

// The claims of every image job in this process. The shared part holds the most one job needs, a still
// of MAX_FRAME_PIXELS decoded and turned (8 bytes a pixel); small images, up to 4 megapixels, have 64 MB
// beside it. Pixels held outside claims are a band of one page at a time while cairo writes it
// (about 4 MB a job), so image jobs together hold at most about 900 MB. A job that waits more than two
// minutes (several large jobs ahead of it, each bounded by MAX_JOB_PIXELS) fails.
ImageMemory& image_memory();

class ImageFrames {
 public:
  virtual ~ImageFrames() = default;
  virtual std::size_t count() const = 0;
  // The pixels that drawing every frame takes, added up.
  virtual std::uint64_t pixels() const = 0;
  // The bytes the decoder holds for pixels at once, at most, while the frames are read.
  virtual std::uint64_t memory() const = 0;
  // Frames are read in order, each once.
  virtual ImageResult<ImageFrame> next() = 0;

  // The claim on image memory that this image's pixels hold, given back with it.
  void hold(ImageMemory::Claim claim) { claim_ = std::move(claim); }
  const ImageMemory::Claim& claim() const { return claim_; }

 private:
  ImageMemory::Claim claim_;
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
// The scans one JPEG may have: encoders write one (baseline) or about ten (progressive).
inline constexpr std::size_t MAX_JPEG_SCANS = 100;

// The refusal of an image whose frame is width x height pixels.
ImageFailure too_many_pixels(std::uint64_t width, std::uint64_t height);
// The refusal of an image whose frames draw more than MAX_JOB_PIXELS or are more than MAX_JOB_FRAMES.
ImageFailure too_much_to_draw(std::size_t frames, std::uint64_t pixels);

// Fails with the decoder's message when the file is no image it can read or breaks off before its frames
// are whole, with too_many_pixels() when a frame of it is larger than MAX_FRAME_PIXELS, and with
// too_much_to_draw() when its frames together are more than one job may draw. The frames hold a claim
// on `memory` for what their pixels need, taken before those are decoded.
ImageResult<std::unique_ptr<ImageFrames>> open_image_frames(const std::string& path,
                                                            ImageMemory& memory = image_memory());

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
  // The largest image that asks for the canvas under it to be put back afterwards: it is kept meanwhile.
  std::uint64_t restored_pixels = 0;
};
GifLayout read_gif_layout(std::span<const std::uint8_t> data);

}  // namespace orvanel::printing

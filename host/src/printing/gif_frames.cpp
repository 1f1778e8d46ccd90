// GIF files by their own block structure. The layout is read first, without decoding anything: the canvas,
// each image's place and what follows it, so that what the job will draw is known before the printer is
// opened. Then the file is read again and each image decoded in turn, composed over the ones before it as
// the file asks (kept, cleared, or put back as it was). A page is drawn only over the part of the canvas
// that the images so far have covered: everything outside it is still transparent, so the page looks the
// same, and a one-pixel image on a huge canvas costs one pixel, not the canvas.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "printing/gif_lzw.hpp"
#include "printing/image_decoders.hpp"

namespace orvanel::printing {
namespace {

constexpr double GIF_DPI = 96;

std::uint32_t u16(const std::uint8_t* p) {
  return p[0] | (p[1] << 8);
}
std::size_t table_bytes(std::uint8_t packed) {
  return (packed & 0x80) != 0 ? 3u * (1u << ((packed & 7) + 1)) : 0;
}

// One image as its descriptor and the graphic control before it give it.
struct GifImage {
  GifRect rect;
  std::uint8_t disposal = 0;
  int transparent = -1;
  bool interlaced = false;
  std::vector<std::uint8_t> local_table;
};

// Walks the blocks: the header once, then image after image. After next_image() the image's data
// follows; the caller reads it with data_block() or passes over it with skip_data().
class GifWalker {
 public:
  explicit GifWalker(ForwardBytes& in) : in_(in) {}

  // False when the data is no GIF.
  bool header() {
    std::uint8_t head[13];
    if (!in_.read(head, sizeof head) || std::memcmp(head, "GIF8", 4) != 0) return false;
    screen_width_ = u16(head + 6);
    screen_height_ = u16(head + 8);
    global_table_.resize(table_bytes(head[10]));
    return in_.read(global_table_.data(), global_table_.size());
  }
  std::uint32_t screen_width() const { return screen_width_; }
  std::uint32_t screen_height() const { return screen_height_; }
  const std::vector<std::uint8_t>& global_table() const { return global_table_; }
  // True once the trailer was read: the file is whole up to its end.
  bool ended() const { return ended_; }
  // True when the data stopped inside a block.
  bool cut_short() const { return cut_short_; }

  // The next image's descriptor, local colour table and LZW code size; false at the trailer, at a block
  // of no known kind (damage: what came before counts), or at the end of the data.
  bool next_image(GifImage& image, std::uint8_t& code_size) {
    std::uint8_t disposal = 0;
    int transparent = -1;
    std::uint8_t block = 0;
    while (in_.byte(block)) {
      if (block == 0x21) {
        std::uint8_t label = 0;
        if (!in_.byte(label)) break;
        std::uint8_t len = 0;
        bool first = true;
        while (true) {
          if (!in_.byte(len)) return cut();
          if (len == 0) break;
          std::uint8_t body[255];
          if (!in_.read(body, len)) return cut();
          if (label == 0xF9 && first && len >= 4) {
            disposal = (body[0] >> 2) & 7;
            transparent = (body[0] & 1) != 0 ? body[3] : -1;
          }
          first = false;
        }
      } else if (block == 0x2C) {
        std::uint8_t d[9];
        if (!in_.read(d, sizeof d)) return cut();
        image.rect = {u16(d), u16(d + 2), u16(d + 4), u16(d + 6)};
        image.disposal = disposal;
        image.transparent = transparent;
        image.interlaced = (d[8] & 0x40) != 0;
        image.local_table.resize(table_bytes(d[8]));
        if (!in_.read(image.local_table.data(), image.local_table.size()) || !in_.byte(code_size))
          return cut();
        return true;
      } else {
        ended_ = block == 0x3B;
        return false;
      }
    }
    return cut();
  }
  // The next data sub-block of the current image, empty at its terminator; false when the data stops.
  bool data_block(std::span<std::uint8_t>& out, std::array<std::uint8_t, 255>& storage) {
    std::uint8_t len = 0;
    if (!in_.byte(len) || !in_.read(storage.data(), len)) return cut();
    out = {storage.data(), len};
    return true;
  }
  bool skip_data() {
    std::uint8_t len = 0;
    do {
      if (!in_.byte(len) || !in_.skip(len)) return cut();
    } while (len != 0);
    return true;
  }

 private:
  bool cut() {
    cut_short_ = true;
    return false;
  }

  ForwardBytes& in_;
  std::uint32_t screen_width_ = 0;
  std::uint32_t screen_height_ = 0;
  std::vector<std::uint8_t> global_table_;
  bool ended_ = false;
  bool cut_short_ = false;
};

GifRect unite(const GifRect& a, const GifRect& b) {
  if (a.width == 0 || a.height == 0) return b;
  if (b.width == 0 || b.height == 0) return a;
  std::uint32_t left = std::min(a.left, b.left);
  std::uint32_t top = std::min(a.top, b.top);
  std::uint32_t right = std::max(a.left + a.width, b.left + b.width);
  std::uint32_t bottom = std::max(a.top + a.height, b.top + b.height);
  return {left, top, right - left, bottom - top};
}

GifLayout walk_layout(ForwardBytes& in, std::size_t max_images) {
  GifLayout layout;
  GifWalker walker(in);
  if (!walker.header()) return layout;
  layout.width = walker.screen_width();
  layout.height = walker.screen_height();
  GifImage image;
  std::uint8_t code_size = 0;
  GifRect covered;
  while (layout.frames <= max_images && walker.next_image(image, code_size)) {
    if (!walker.skip_data()) break;
    // An image may reach past the logical screen; the canvas is taken to hold it.
    layout.width = std::max(layout.width, image.rect.left + image.rect.width);
    layout.height = std::max(layout.height, image.rect.top + image.rect.height);
    covered = unite(covered, image.rect);
    if (image.disposal == 3) {
      layout.restored_pixels =
          std::max(layout.restored_pixels, static_cast<std::uint64_t>(image.rect.width) * image.rect.height);
    }
    layout.pages.push_back(covered);
    layout.pixels += static_cast<std::uint64_t>(covered.width) * covered.height;
    ++layout.frames;
  }
  layout.complete = walker.ended() && !walker.cut_short();
  return layout;
}

class GifFrames final : public ImageFrames {
 public:
  GifFrames(GifLayout layout, platform::UniqueFd fd)
      : layout_(std::move(layout)), in_(std::move(fd)), walker_(in_) {}

  bool start() { return walker_.header(); }
  std::size_t count() const override { return layout_.frames; }
  std::uint64_t pixels() const override { return layout_.pixels; }

  // One page buffer for all the pages, of the part of the canvas that all the images cover: each page
  // draws the part of it covered so far, and the next image is composed over it where it lies.
  std::uint64_t memory() const override {
    const GifRect& all = layout_.pages.back();
    return 4 * (static_cast<std::uint64_t>(all.width) * all.height + layout_.restored_pixels);
  }

  ImageResult<ImageFrame> next() override {
    GifImage image;
    std::uint8_t code_size = 0;
    if (index_ >= layout_.frames || !walker_.next_image(image, code_size)) return ImageFailure::Incomplete();
    const GifRect page_box = layout_.pages[index_++];
    const GifRect& all = layout_.pages.back();
    if (!canvas_ && all.width > 0 && all.height > 0) {
      // Zeroed as cairo allocates it: pages of memory no image touches are never mapped.
      canvas_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(all.width),
                                               static_cast<int>(all.height)));
      if (cairo_surface_status(canvas_.get()) != CAIRO_STATUS_SUCCESS) {
        return image_words(cairo_status_to_string(cairo_surface_status(canvas_.get())));
      }
    }
    if (canvas_) {
      cairo_surface_flush(canvas_.get());
      dispose_of_last();
      saved_.clear();
      if (image.disposal == 3) save(image.rect);
      if (auto drawn = decode(image, code_size); !drawn) return drawn.failure();
      cairo_surface_mark_dirty(canvas_.get());
    }
    ImageFrame frame;
    frame.width = layout_.width;
    frame.height = layout_.height;
    frame.x = page_box.left;
    frame.y = page_box.top;
    frame.dpi_x = frame.dpi_y = GIF_DPI;
    if (canvas_ && page_box.width > 0 && page_box.height > 0) {
      frame.pixels.reset(cairo_surface_reference(canvas_.get()));
      frame.drawn = {page_box.left - all.left, page_box.top - all.top, page_box.width, page_box.height};
    }
    last_ = std::move(image);
    return frame;
  }

 private:
  // Row y of the canvas, x pixels in.
  std::uint32_t* at(std::uint32_t x, std::uint32_t y) const {
    const GifRect& all = layout_.pages.back();
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(canvas_.get()) +
                                            static_cast<std::ptrdiff_t>(y - all.top) *
                                                cairo_image_surface_get_stride(canvas_.get())) +
           (x - all.left);
  }

  // The last image disposed of as it asked: its part cleared, or put back as it was before it.
  void dispose_of_last() {
    const GifRect& r = last_.rect;
    if (last_.disposal == 2) {
      for (std::uint32_t y = 0; y < r.height; ++y) std::fill_n(at(r.left, r.top + y), r.width, 0u);
    } else if (last_.disposal == 3 && !saved_.empty()) {
      for (std::uint32_t y = 0; y < r.height; ++y) {
        std::memcpy(at(r.left, r.top + y), saved_.data() + static_cast<std::size_t>(y) * r.width,
                    r.width * 4u);
      }
    }
  }

  void save(const GifRect& r) {
    saved_.resize(static_cast<std::size_t>(r.width) * r.height);
    for (std::uint32_t y = 0; y < r.height; ++y) {
      std::memcpy(saved_.data() + static_cast<std::size_t>(y) * r.width, at(r.left, r.top + y), r.width * 4u);
    }
  }

  ImageResult<void> decode(const GifImage& image, std::uint8_t code_size) {
    const std::vector<std::uint8_t>& table =
        image.local_table.empty() ? walker_.global_table() : image.local_table;
    if (table.empty()) return ImageFailure::Of(ImageFailure::Kind::GifNoColormap);
    if (code_size < 1 || code_size > 11) return ImageFailure::Of(ImageFailure::Kind::GifBadCodeSize);
    std::array<std::uint32_t, 256> colours{};
    colours.fill(0xff000000u);
    for (std::size_t i = 0; i * 3 + 2 < table.size(); ++i) {
      colours[i] = 0xff000000u | (table[i * 3] << 16) | (table[i * 3 + 1] << 8) | table[i * 3 + 2];
    }
    const std::uint64_t wanted = static_cast<std::uint64_t>(image.rect.width) * image.rect.height;
    std::uint64_t done = 0;
    std::uint32_t x = 0;
    gif::RowOrder rows(image.rect.height, image.interlaced);
    std::uint32_t* row = wanted > 0 ? at(image.rect.left, image.rect.top + rows.row()) : nullptr;
    auto emit = [&](std::uint8_t index) {
      if (done == wanted) return;
      if (index != image.transparent) row[x] = colours[index];
      ++done;
      if (++x == image.rect.width && done < wanted) {
        x = 0;
        rows.advance();
        row = at(image.rect.left, image.rect.top + rows.row());
      }
    };
    gif::LzwDecoder lzw(code_size);
    std::array<std::uint8_t, 255> storage{};
    std::span<std::uint8_t> block;
    bool damaged = false;
    while (true) {
      if (!walker_.data_block(block, storage)) return ImageFailure::Incomplete();
      if (block.empty()) break;
      if (!damaged && !lzw.ended() && !lzw.feed(block, emit)) damaged = true;
    }
    if (damaged) return ImageFailure::Of(ImageFailure::Kind::GifBadCode);
    if (done < wanted) return ImageFailure::Incomplete();
    return {};
  }

  GifLayout layout_;
  ForwardBytes in_;
  GifWalker walker_;
  std::size_t index_ = 0;
  Surface canvas_;
  GifImage last_;
  std::vector<std::uint32_t> saved_;
};

}  // namespace

GifLayout read_gif_layout(std::span<const std::uint8_t> data) {
  ForwardBytes in(data);
  return walk_layout(in, MAX_JOB_FRAMES);
}

ImageResult<std::unique_ptr<ImageFrames>> open_gif_frames(const std::string& path) {
  auto layout_file = platform::open_for_reading(path);
  if (!layout_file) return image_words(layout_file.error());
  ForwardBytes in(std::move(*layout_file));
  GifLayout layout = walk_layout(in, MAX_JOB_FRAMES);
  if (!in.error().empty()) return image_words(in.error());
  // Each frame is shown on the whole canvas, so the canvas is what one frame's page holds.
  if (exceeds_pixel_limit(layout.width, layout.height)) return too_many_pixels(layout.width, layout.height);
  if (layout.frames > MAX_JOB_FRAMES) return too_much_to_draw(layout.frames, layout.pixels);
  if (!layout.complete) return ImageFailure::Incomplete();
  if (layout.frames == 0) return ImageFailure::Of(ImageFailure::Kind::GifNoFrame);
  auto file = platform::open_for_reading(path);
  if (!file) return image_words(file.error());
  auto frames = std::make_unique<GifFrames>(std::move(layout), std::move(*file));
  if (!frames->start()) return ImageFailure::Incomplete();
  return std::unique_ptr<ImageFrames>(std::move(frames));
}

}  // namespace orvanel::printing

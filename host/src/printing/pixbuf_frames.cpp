// Images through gdk-pixbuf: one still frame turned upright by its EXIF orientation. The load is refused as
// soon as the loader knows the frame is too large, and fails when the data ends before the loader has
// filled every row (loaders leave missing rows blank and answer success), or a JPEG's before its end.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/files.hpp"
#include "printing/image_decoders.hpp"

namespace orvanel::printing {
namespace {

constexpr double DEFAULT_DPI = 96;

struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

// gdk-pixbuf's words, else the fallback's (words of its own, or none: the image cannot be decoded).
ImageFailure take_message(GError* error, const std::string& fallback = {}) {
  std::string message = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return message.empty() ? ImageFailure::Undecodable() : ImageFailure::Words(std::move(message));
}

// cairo wants premultiplied native-endian ARGB; gdk-pixbuf gives straight RGB(A) bytes. Four bytes a pixel
// are turned where they lie and drawn from the pixbuf, which the surface then keeps: one copy of the
// pixels, not two. Three bytes a pixel need a surface of their own.
ImageResult<Surface> surface_from_pixbuf(GPtr<GdkPixbuf> pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf.get()) != 0;
  if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || channels < (alpha ? 4 : 3)) {
    return ImageFailure::Of(ImageFailure::Kind::UnsupportedPixelLayout);
  }
  const int src_stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const bool in_place =
      channels == 4 && src_stride == cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  guint length = 0;
  guint8* src = in_place ? gdk_pixbuf_get_pixels_with_length(pixbuf.get(), &length)
                         : const_cast<guint8*>(gdk_pixbuf_read_pixels(pixbuf.get()));
  Surface surface;
  if (!in_place) {
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      return image_words(cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    cairo_surface_flush(surface.get());
  }
  unsigned char* dst = in_place ? src : cairo_image_surface_get_data(surface.get());
  const int dst_stride = in_place ? src_stride : cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    const guint8* s = src + static_cast<std::ptrdiff_t>(y) * src_stride;
    auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dst_stride);
    for (int x = 0; x < width; ++x, s += channels) {
      std::uint32_t a = alpha ? s[3] : 255;
      auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      // Read whole before it is written: in place, s and d are the same four bytes.
      const std::uint32_t pixel = (a << 24) | (mul(s[0]) << 16) | (mul(s[1]) << 8) | mul(s[2]);
      d[x] = pixel;
    }
  }
  if (!in_place) {
    cairo_surface_mark_dirty(surface.get());
    return surface;
  }
  GdkPixbuf* owner = pixbuf.release();
  return surface_over(dst, width, height, dst_stride, owner, [](void* p) { g_object_unref(p); });
}

void pixbuf_dpi(GdkPixbuf* pixbuf, double& dpi_x, double& dpi_y) {
  auto read = [pixbuf](const char* key) {
    const gchar* v = gdk_pixbuf_get_option(pixbuf, key);
    double dpi = v != nullptr ? g_ascii_strtod(v, nullptr) : 0;
    return dpi > 0 ? dpi : DEFAULT_DPI;
  };
  dpi_x = read("x-dpi");
  dpi_y = read("y-dpi");
}

// gdk-pixbuf's own warnings while this thread decodes (a loader that fails without saying why) belong to
// the job's failure, not to standard error, where the agent writes nothing of its own. Outside a decode,
// and on other threads, they go where they always went.
thread_local std::string* decode_messages = nullptr;

void route_pixbuf_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (decode_messages == nullptr) {
    g_log_default_handler(domain, level, message, nullptr);
  } else if (decode_messages->empty() && message != nullptr) {
    *decode_messages = message;
  }
}

class PixbufMessages {
 public:
  PixbufMessages() : outer_(decode_messages) {
    static std::once_flag routed;
    std::call_once(routed, [] {
      g_log_set_handler(
          "GdkPixbuf",
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
          route_pixbuf_message, nullptr);
    });
    decode_messages = &first_;
  }
  ~PixbufMessages() { decode_messages = outer_; }
  PixbufMessages(const PixbufMessages&) = delete;
  PixbufMessages& operator=(const PixbufMessages&) = delete;
  // The first message of the decode, if any.
  const std::string& first() const { return first_; }

 private:
  std::string* outer_;
  std::string first_;
};

// What a still holds at most: its decoded pixels (up to 4 bytes a pixel), a turned copy of them, then
// the decoded pixels of 3 bytes beside the surface of 4.
std::uint64_t still_memory(std::uint64_t pixels) {
  return 8 * pixels;
}

// One still image, turned upright by its EXIF orientation.
class StillFrame final : public ImageFrames {
 public:
  explicit StillFrame(GPtr<GdkPixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {}
  std::size_t count() const override { return 1; }
  std::uint64_t memory() const override { return still_memory(pixels()); }
  std::uint64_t pixels() const override {
    return static_cast<std::uint64_t>(gdk_pixbuf_get_width(pixbuf_.get())) *
           static_cast<std::uint64_t>(gdk_pixbuf_get_height(pixbuf_.get()));
  }
  ImageResult<ImageFrame> next() override {
    GPtr<GdkPixbuf> decoded = std::move(pixbuf_);
    if (!decoded) return ImageFailure::Of(ImageFailure::Kind::NoFurtherFrame);
    PixbufMessages quiet;
    GPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(decoded.get()));
    if (!upright) return ImageFailure::Of(ImageFailure::Kind::NotOriented);
    double dpi_x = 0;
    double dpi_y = 0;
    pixbuf_dpi(decoded.get(), dpi_x, dpi_y);
    // A quarter turn swaps the resolutions along with the sides.
    if (gdk_pixbuf_get_width(upright.get()) != gdk_pixbuf_get_width(decoded.get())) std::swap(dpi_x, dpi_y);
    // Only one copy of the pixels besides the surface at a time: a turned image is a copy of its own.
    decoded.reset();
    auto surface = surface_from_pixbuf(std::move(upright));
    if (!surface) return surface.failure();
    ImageFrame frame = whole_frame(std::move(surface.value()));
    frame.dpi_x = dpi_x;
    frame.dpi_y = dpi_y;
    return frame;
  }

 private:
  GPtr<GdkPixbuf> pixbuf_;
};

// A gdk-pixbuf load that is refused once the loader knows the image's size, before it allocates the
// pixels: the size is set to 0 x 0, which makes every loader stop there (gdk_pixbuf_get_file_info()
// ends its loads so), and no more of the file is fed to it. The rows the loader reports filled are
// counted: a loader that runs out of data leaves the rest blank and still closes without an error.
class GuardedLoad {
 public:
  struct Loaded {
    GPtr<GdkPixbufLoader> loader;
    ImageMemory::Claim claim;
  };
  static ImageResult<Loaded> run(const std::string& path, ImageMemory& memory) {
    PixbufMessages quiet;
    GuardedLoad load(memory);
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    gulong sized = g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(&GuardedLoad::on_size), &load);
    gulong prepared =
        g_signal_connect(loader.get(), "area-prepared", G_CALLBACK(&GuardedLoad::on_prepared), &load);
    gulong updated =
        g_signal_connect(loader.get(), "area-updated", G_CALLBACK(&GuardedLoad::on_updated), &load);
    auto fed = load.feed(loader.get(), path);
    GError* closing = nullptr;
    bool closed = gdk_pixbuf_loader_close(loader.get(), fed ? &closing : nullptr) != 0;
    for (gulong handler : {sized, prepared, updated}) g_signal_handler_disconnect(loader.get(), handler);
    if (load.refused_) {
      if (closing != nullptr) g_error_free(closing);
      if (load.vector_) return ImageFailure::Vector();
      if (load.busy_) return *load.busy_;
      return too_many_pixels(load.width_, load.height_);
    }
    if (!fed) return fed.failure();
    if (!closed) return take_message(closing, quiet.first());
    if (gdk_pixbuf_loader_get_animation(loader.get()) != nullptr &&
        gdk_pixbuf_animation_is_static_image(gdk_pixbuf_loader_get_animation(loader.get())) != 0 &&
        load.rows_left_ > 0) {
      return ImageFailure::Incomplete();
    }
    return Loaded{std::move(loader), std::move(load.claim_)};
  }

 private:
  explicit GuardedLoad(ImageMemory& memory) : memory_(memory) {}

  static void on_prepared(GdkPixbufLoader* loader, gpointer self) {
    auto* load = static_cast<GuardedLoad*>(self);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr || !load->rows_.empty()) return;
    load->columns_ = gdk_pixbuf_get_width(pixbuf);
    load->rows_.assign(static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf)), false);
    load->rows_left_ = load->rows_.size();
  }
  // Only an update across the whole width fills its rows.
  static void on_updated(GdkPixbufLoader*, int x, int y, int width, int height, gpointer self) {
    auto* load = static_cast<GuardedLoad*>(self);
    if (x > 0 || x + width < load->columns_) return;
    const auto rows = static_cast<int>(load->rows_.size());
    for (int row = std::max(y, 0); row < std::min(y + height, rows); ++row) {
      if (!load->rows_[static_cast<std::size_t>(row)]) {
        load->rows_[static_cast<std::size_t>(row)] = true;
        --load->rows_left_;
      }
    }
  }

  static void on_size(GdkPixbufLoader* loader, int width, int height, gpointer self) {
    auto* load = static_cast<GuardedLoad*>(self);
    // A vector image is drawn when its loader closes, at a cost its content sets and nothing here can stop
    // (one filter chain of a 2 KB file takes minutes): it is refused undrawn.
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
        format != nullptr && gdk_pixbuf_format_is_scalable(format) != 0) {
      load->refused_ = true;
      load->vector_ = true;
      gdk_pixbuf_loader_set_size(loader, 0, 0);
      return;
    }
    if (width <= 0 || height <= 0) return;
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (!exceeds_pixel_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
      // The loader allocates the pixels once this returns. A loader may say its size more than once.
      if (load->claim_.bytes() >= still_memory(pixels) ||
          load->claim_.bytes() == load->memory_.limits().shared)
        return;
      load->claim_ = {};
      auto claim = load->memory_.take(still_memory(pixels));
      if (claim) {
        load->claim_ = std::move(*claim);
        return;
      }
      load->busy_ = claim.failure();
    }
    load->refused_ = true;
    load->width_ = static_cast<std::uint64_t>(width);
    load->height_ = static_cast<std::uint64_t>(height);
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }

  ImageResult<void> feed(GdkPixbufLoader* loader, const std::string& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return image_words(file.error());
    // Small pieces, so that little is decoded between the size becoming known and the refusal.
    std::vector<guchar> chunk(16 * 1024);
    while (!refused_) {
      auto n = platform::read_some(*file, chunk);
      if (!n) return image_words(n.error());
      if (*n == 0) break;
      GError* error = nullptr;
      if (!gdk_pixbuf_loader_write(loader, chunk.data(), static_cast<gsize>(*n), &error)) {
        return take_message(error);
      }
    }
    return {};
  }

  ImageMemory& memory_;
  ImageMemory::Claim claim_;
  std::optional<ImageFailure> busy_;
  bool refused_ = false;
  bool vector_ = false;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  int columns_ = 0;
  std::vector<bool> rows_;
  std::size_t rows_left_ = 0;
};

// A JPEG's data ends with its end-of-image marker. One cut off never reaches it, however much of the picture
// the loader could show: a progressive JPEG has every row filled after its first scan. The segments are
// passed over by their lengths (an EXIF thumbnail's own markers stay inside its segment) and the coded data
// after each start of scan by its markers, which are the only 0xFF bytes there not followed by 0 or a
// restart marker. Anything that is no JPEG passes. Its scans are counted on the way: each scan of a
// progressive JPEG is one more pass over every block of the image, and the decoder cannot be stopped once it
// has begun, so a small file of many scans would hold the job for as long as it likes.
ImageResult<void> jpeg_reaches_its_end(const std::string& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return image_words(file.error());
  ForwardBytes in(std::move(*file));
  std::uint8_t start[2] = {};
  if (!in.read(start, 2) || start[0] != 0xFF || start[1] != 0xD8) return {};
  std::uint8_t byte = 0;
  bool in_scan = false;
  std::size_t scans = 0;
  while (in.byte(byte)) {
    if (byte != 0xFF) {
      if (in_scan) continue;
      return {};  // damage outside the coded data: the loader says what it makes of it
    }
    std::uint8_t marker = 0xFF;
    while (marker == 0xFF) {
      if (!in.byte(marker)) return ImageFailure::Incomplete();
    }
    if (in_scan && (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7))) continue;
    if (marker == 0xD9) return {};
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    std::uint8_t length[2] = {};
    if (!in.read(length, 2)) break;
    const std::size_t size = (length[0] << 8) | length[1];
    if (size < 2) return {};
    if (!in.skip(size - 2)) break;
    in_scan = marker == 0xDA;
    if (in_scan && ++scans > MAX_JPEG_SCANS) return ImageFailure::TooManyScans(MAX_JPEG_SCANS);
  }
  if (!in.error().empty()) return image_words(in.error());
  return ImageFailure::Incomplete();
}

// A loader that reports its size only once it has decoded everything still may not pass.
ImageResult<void> within_limit(int width, int height) {
  if (exceeds_pixel_limit(static_cast<std::uint64_t>(std::max(width, 0)),
                          static_cast<std::uint64_t>(std::max(height, 0)))) {
    return too_many_pixels(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  }
  return {};
}

}  // namespace

ImageResult<std::unique_ptr<ImageFrames>> open_pixbuf_frames(const std::string& path, ImageMemory& memory) {
  if (auto whole = jpeg_reaches_its_end(path); !whole) return whole.failure();
  auto loaded = GuardedLoad::run(path, memory);
  if (!loaded) return loaded.failure();
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loaded->loader.get());
  if (pixbuf == nullptr) return ImageFailure::Undecodable();
  if (auto fits = within_limit(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)); !fits) {
    return fits.failure();
  }
  auto frame = std::make_unique<StillFrame>(GPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf))));
  // A loader that never said its size has no claim yet: open_image_frames() takes it, for the drawing.
  if (loaded->claim.held()) frame->hold(std::move(loaded->claim));
  return std::unique_ptr<ImageFrames>(std::move(frame));
}

}  // namespace orvanel::printing

// Images through gdk-pixbuf: one still frame turned upright by its EXIF orientation, or an animation's
// frames in turn; the load is refused as soon as the loader knows a frame is too large.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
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

std::string take_message(GError* error, const char* fallback) {
  std::string message = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return message;
}

// cairo wants premultiplied native-endian ARGB; gdk-pixbuf gives straight RGB(A) bytes.
Result<Surface> surface_from_pixbuf(GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != 0;
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3)) {
    return fail("Unsupported pixel layout");
  }
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  cairo_surface_flush(surface.get());
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  int src_stride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned char* dst = cairo_image_surface_get_data(surface.get());
  int dst_stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    const guint8* s = src + static_cast<std::ptrdiff_t>(y) * src_stride;
    auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dst_stride);
    for (int x = 0; x < width; ++x, s += channels) {
      std::uint32_t a = alpha ? s[3] : 255;
      auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      d[x] = (a << 24) | (mul(s[0]) << 16) | (mul(s[1]) << 8) | mul(s[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

void pixbuf_dpi(GdkPixbuf* pixbuf, ImageFrame& frame) {
  auto read = [pixbuf](const char* key) {
    const gchar* v = gdk_pixbuf_get_option(pixbuf, key);
    double dpi = v != nullptr ? g_ascii_strtod(v, nullptr) : 0;
    return dpi > 0 ? dpi : DEFAULT_DPI;
  };
  frame.dpi_x = read("x-dpi");
  frame.dpi_y = read("y-dpi");
}

// One still image, turned upright by its EXIF orientation.
class StillFrame final : public ImageFrames {
 public:
  explicit StillFrame(GPtr<GdkPixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {}
  std::size_t count() const override { return 1; }
  Result<ImageFrame> next() override {
    GPtr<GdkPixbuf> decoded = std::move(pixbuf_);
    if (!decoded) return fail("The image has no further frame");
    GPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(decoded.get()));
    if (!upright) return fail("Failed to orient the image");
    ImageFrame frame;
    pixbuf_dpi(decoded.get(), frame);
    // A quarter turn swaps the resolutions along with the sides.
    if (gdk_pixbuf_get_width(upright.get()) != gdk_pixbuf_get_width(decoded.get())) {
      std::swap(frame.dpi_x, frame.dpi_y);
    }
    // Only one copy of the pixels besides the surface at a time: a turned image is a copy of its own.
    decoded.reset();
    auto surface = surface_from_pixbuf(upright.get());
    if (!surface) return surface.failure();
    frame.pixels = std::move(surface.value());
    return frame;
  }

 private:
  GPtr<GdkPixbuf> pixbuf_;
};

// An animation, stepped through frame by frame at each frame's own delay.
class AnimationFrames final : public ImageFrames {
 public:
  AnimationFrames(GPtr<GdkPixbufAnimation> animation, std::size_t count)
      : animation_(std::move(animation)), count_(count) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal start{0, 0};
    iter_.reset(gdk_pixbuf_animation_get_iter(animation_.get(), &start));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  std::size_t count() const override { return count_; }
  Result<ImageFrame> next() override {
    if (!first_) {
      int delay = gdk_pixbuf_animation_iter_get_delay_time(iter_.get());
      if (delay > 0) {
        elapsed_ms_ += delay;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GTimeVal now{static_cast<glong>(elapsed_ms_ / 1000), static_cast<glong>((elapsed_ms_ % 1000) * 1000)};
        gdk_pixbuf_animation_iter_advance(iter_.get(), &now);
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    }
    first_ = false;
    GdkPixbuf* pixbuf = gdk_pixbuf_animation_iter_get_pixbuf(iter_.get());
    if (pixbuf == nullptr) return fail("Failed to decode an animation frame");
    ImageFrame frame;
    pixbuf_dpi(pixbuf, frame);
    auto surface = surface_from_pixbuf(pixbuf);
    if (!surface) return surface.failure();
    frame.pixels = std::move(surface.value());
    return frame;
  }

 private:
  GPtr<GdkPixbufAnimation> animation_;
  GPtr<GdkPixbufAnimationIter> iter_;
  std::size_t count_;
  long long elapsed_ms_ = 0;
  bool first_ = true;
};

// A gdk-pixbuf load that is refused once the loader knows the image's size, before it allocates the
// pixels: the size is set to 0 x 0, which makes every loader stop there (gdk_pixbuf_get_file_info()
// ends its loads so), and no more of the file is fed to it.
class GuardedLoad {
 public:
  static Result<GPtr<GdkPixbufLoader>> run(const std::string& path) {
    GuardedLoad load;
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    gulong handler = g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(&GuardedLoad::on_size), &load);
    auto fed = load.feed(loader.get(), path);
    GError* closing = nullptr;
    bool closed = gdk_pixbuf_loader_close(loader.get(), fed ? &closing : nullptr) != 0;
    g_signal_handler_disconnect(loader.get(), handler);
    if (load.refused_) {
      if (closing != nullptr) g_error_free(closing);
      return fail(too_many_pixels(load.width_, load.height_));
    }
    if (!fed) return fed.failure();
    if (!closed) return fail(take_message(closing, "Failed to decode the image"));
    return loader;
  }

 private:
  static void on_size(GdkPixbufLoader* loader, int width, int height, gpointer self) {
    auto* load = static_cast<GuardedLoad*>(self);
    if (width <= 0 || height <= 0 || !exceeds_pixel_limit(static_cast<std::uint64_t>(width),
                                                           static_cast<std::uint64_t>(height))) {
      return;
    }
    load->refused_ = true;
    load->width_ = static_cast<std::uint64_t>(width);
    load->height_ = static_cast<std::uint64_t>(height);
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }

  Status feed(GdkPixbufLoader* loader, const std::string& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return fail(file.error());
    // Small pieces, so that little is decoded between the size becoming known and the refusal.
    std::vector<guchar> chunk(16 * 1024);
    while (!refused_) {
      auto n = platform::read_some(*file, chunk);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      GError* error = nullptr;
      if (!gdk_pixbuf_loader_write(loader, chunk.data(), static_cast<gsize>(*n), &error)) {
        return fail(take_message(error, "Failed to decode the image"));
      }
    }
    return {};
  }

  bool refused_ = false;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
};

// A loader that reports its size only once it has decoded everything still may not pass.
Status within_limit(int width, int height) {
  if (exceeds_pixel_limit(static_cast<std::uint64_t>(std::max(width, 0)),
                          static_cast<std::uint64_t>(std::max(height, 0)))) {
    return fail(too_many_pixels(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<ImageFrames>> open_pixbuf_frames(const std::string& path, std::size_t gif_frames) {
  auto loaded = GuardedLoad::run(path);
  if (!loaded) return loaded.failure();
  GdkPixbufLoader* loader = loaded->get();
  if (GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader);
      animation != nullptr && gdk_pixbuf_animation_is_static_image(animation) == 0 && gif_frames > 1) {
    if (auto fits = within_limit(gdk_pixbuf_animation_get_width(animation),
                                 gdk_pixbuf_animation_get_height(animation));
        !fits) {
      return fits.failure();
    }
    GPtr<GdkPixbufAnimation> kept(GDK_PIXBUF_ANIMATION(g_object_ref(animation)));
    return std::unique_ptr<ImageFrames>(new AnimationFrames(std::move(kept), gif_frames));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) return fail("Failed to decode the image");
  if (auto fits = within_limit(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)); !fits) {
    return fits.failure();
  }
  return std::unique_ptr<ImageFrames>(new StillFrame(GPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)))));
}

}  // namespace orvanel::printing

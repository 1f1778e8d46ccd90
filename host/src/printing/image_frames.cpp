#include "printing/image_frames.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/os_error.hpp"

namespace orvanel::printing {
namespace {

constexpr double DEFAULT_DPI = 96;

bool exceeds_pixel_limit(std::uint64_t width, std::uint64_t height) {
  return width * height > MAX_FRAME_PIXELS;
}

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

int collect_tiff_message(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* out = static_cast<std::string*>(user);
  if (out->empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    *out = buf;
  }
  return 1;
}
int ignore_tiff_message(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The pages of a TIFF file; gdk-pixbuf would give only the first.
class TiffPages final : public ImageFrames {
 public:
  static Result<std::unique_ptr<ImageFrames>> open(const std::string& path) {
    auto pages = std::unique_ptr<TiffPages>(new TiffPages());
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, collect_tiff_message, &pages->error_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_tiff_message, nullptr);
    pages->tiff_ = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (pages->tiff_ == nullptr) return fail(pages->message("Failed to open the TIFF image"));
    pages->count_ = TIFFNumberOfDirectories(pages->tiff_);
    if (pages->count_ == 0) return fail(pages->message("The TIFF image has no page"));
    // Every page's size is in its directory: a page too large to print refuses the image before
    // anything is decoded or sent.
    for (std::size_t i = 0; i < pages->count_; ++i) {
      auto size = pages->page_size(i);
      if (!size) return size.failure();
    }
    return std::unique_ptr<ImageFrames>(std::move(pages));
  }
  ~TiffPages() override {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  std::size_t count() const override { return count_; }
  Result<ImageFrame> next() override {
    auto size = page_size(index_++);
    if (!size) return size.failure();
    auto [width, height] = *size;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // libtiff hands back premultiplied RGBA, upright by the page's orientation tag.
    if (!TIFFReadRGBAImageOriented(tiff_, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      return fail(message("Failed to decode a TIFF page"));
    }
    ImageFrame frame;
    frame.pixels.reset(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(frame.pixels.get()) != CAIRO_STATUS_SUCCESS) {
      return fail(cairo_status_to_string(cairo_surface_status(frame.pixels.get())));
    }
    cairo_surface_flush(frame.pixels.get());
    unsigned char* dst = cairo_image_surface_get_data(frame.pixels.get());
    int stride = cairo_image_surface_get_stride(frame.pixels.get());
    for (std::uint32_t y = 0; y < height; ++y) {
      auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * stride);
      const std::uint32_t* s = raster.data() + static_cast<std::size_t>(y) * width;
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t p = s[x];
        d[x] = (TIFFGetA(p) << 24) | (TIFFGetR(p) << 16) | (TIFFGetG(p) << 8) | TIFFGetB(p);
      }
    }
    cairo_surface_mark_dirty(frame.pixels.get());
    read_resolution(frame);
    return frame;
  }

 private:
  TiffPages() = default;
  std::string message(const char* fallback) const { return error_.empty() ? fallback : error_; }

  // Makes page index the current directory and answers its size in pixels.
  Result<std::pair<std::uint32_t, std::uint32_t>> page_size(std::size_t index) {
    error_.clear();
    if (!TIFFSetDirectory(tiff_, static_cast<tdir_t>(index))) return fail(message("Failed to read a TIFF page"));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
    if (exceeds_pixel_limit(width, height)) return fail(too_many_pixels(width, height));
    // cairo's image surfaces end at 32767 pixels a side.
    if (width == 0 || height == 0 || width > 0x7fff || height > 0x7fff) return fail("Unsupported TIFF page size");
    return std::pair{width, height};
  }

  void read_resolution(ImageFrame& frame) const {
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_NONE || !TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &x) || x <= 0) return;
    if (!TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &y) || y <= 0) y = x;
    double per_inch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    frame.dpi_x = x * per_inch;
    frame.dpi_y = y * per_inch;
  }

  TIFF* tiff_ = nullptr;
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  std::string error_;
};

std::vector<std::uint8_t> read_head(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> head(limit);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(limit));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool starts_with(const std::vector<std::uint8_t>& data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

double ImageFrame::width_points() const {
  return cairo_image_surface_get_width(pixels.get()) * 72.0 / dpi_x;
}
double ImageFrame::height_points() const {
  return cairo_image_surface_get_height(pixels.get()) * 72.0 / dpi_y;
}

std::string too_many_pixels(std::uint64_t width, std::uint64_t height) {
  return "Image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is too large to print: at most " + std::to_string(MAX_FRAME_PIXELS) + " pixels per frame";
}

GifLayout read_gif_layout(std::span<const std::uint8_t> data) {
  GifLayout layout;
  if (data.size() < 13 || std::memcmp(data.data(), "GIF8", 4) != 0) return layout;
  auto u16 = [&data](std::size_t at) -> std::uint32_t { return data[at] | (data[at + 1] << 8); };
  layout.width = u16(6);
  layout.height = u16(8);
  std::size_t pos = 13;
  auto table = [](std::uint8_t packed) -> std::size_t {
    return (packed & 0x80) != 0 ? 3u * (1u << ((packed & 7) + 1)) : 0;
  };
  auto skip_blocks = [&] {
    while (pos < data.size()) {
      std::size_t len = data[pos++];
      if (len == 0) return true;
      pos += len;
    }
    return false;
  };
  pos += table(data[10]);
  while (pos < data.size()) {
    std::uint8_t block = data[pos++];
    if (block == 0x21) {
      ++pos;  // the extension's label
      if (!skip_blocks()) break;
    } else if (block == 0x2C) {
      if (pos + 9 > data.size()) break;
      // An image may reach past the logical screen; the canvas is taken to hold it.
      layout.width = std::max(layout.width, u16(pos) + u16(pos + 4));
      layout.height = std::max(layout.height, u16(pos + 2) + u16(pos + 6));
      pos += 9 + table(data[pos + 8]) + 1;  // descriptor, local colour table, LZW code size
      if (!skip_blocks()) break;
      ++layout.frames;
    } else {
      break;  // the trailer, or damage: what was read so far counts
    }
  }
  return layout;
}

namespace {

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(platform::os_error_text(errno));
    // Small pieces, so that little is decoded between the size becoming known and the refusal.
    std::vector<guchar> chunk(16 * 1024);
    Status fed;
    while (!refused_) {
      ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fed = fail(platform::os_error_text(errno));
        break;
      }
      if (n == 0) break;
      GError* error = nullptr;
      if (!gdk_pixbuf_loader_write(loader, chunk.data(), static_cast<gsize>(n), &error)) {
        fed = fail(take_message(error, "Failed to decode the image"));
        break;
      }
    }
    ::close(fd);
    return fed;
  }

  bool refused_ = false;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
};

// A loader that reports its size only once it has decoded everything still may not pass.
Status within_limit(int width, int height) {
  if (exceeds_pixel_limit(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)))) {
    return fail(too_many_pixels(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<ImageFrames>> open_image_frames(const std::string& path) {
  auto head = read_head(path, 4);
  if (starts_with(head, {0x49, 0x49, 0x2A, 0x00}) || starts_with(head, {0x4D, 0x4D, 0x00, 0x2A})) {
    return TiffPages::open(path);
  }
  GifLayout gif;
  if (starts_with(head, {'G', 'I', 'F', '8'})) {
    // Each frame is composed on the whole canvas, so the canvas is what one frame costs.
    gif = read_gif_layout(read_all(path));
    if (exceeds_pixel_limit(gif.width, gif.height)) return fail(too_many_pixels(gif.width, gif.height));
  }
  auto loaded = GuardedLoad::run(path);
  if (!loaded) return loaded.failure();
  GdkPixbufLoader* loader = loaded->get();
  if (GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader);
      animation != nullptr && gdk_pixbuf_animation_is_static_image(animation) == 0 && gif.frames > 1) {
    if (auto fits = within_limit(gdk_pixbuf_animation_get_width(animation), gdk_pixbuf_animation_get_height(animation));
        !fits) {
      return fits.failure();
    }
    GPtr<GdkPixbufAnimation> kept(GDK_PIXBUF_ANIMATION(g_object_ref(animation)));
    return std::unique_ptr<ImageFrames>(new AnimationFrames(std::move(kept), gif.frames));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) return fail("Failed to decode the image");
  if (auto fits = within_limit(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)); !fits) {
    return fits.failure();
  }
  return std::unique_ptr<ImageFrames>(new StillFrame(GPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)))));
}

}  // namespace orvanel::printing

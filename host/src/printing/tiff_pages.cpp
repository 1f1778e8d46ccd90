// The pages of a TIFF file through libtiff, each decoded upright into a cairo surface when its turn comes.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "printing/image_decoders.hpp"

namespace orvanel::printing {
namespace {

int collect_tiff_message(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* out = static_cast<std::string*>(user);
  if (out->empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    *out = buf;
  }
  return 1;
}
int ignore_tiff_message(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// The pages of a TIFF file; gdk-pixbuf would give only the first.
class TiffPages final : public ImageFrames {
 public:
  static ImageResult<std::unique_ptr<ImageFrames>> open(const std::string& path) {
    auto pages = std::unique_ptr<TiffPages>(new TiffPages());
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, collect_tiff_message, &pages->error_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_tiff_message, nullptr);
    pages->tiff_ = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (pages->tiff_ == nullptr) return pages->failure(ImageFailure::Kind::TiffNotOpened);
    pages->count_ = TIFFNumberOfDirectories(pages->tiff_);
    if (pages->count_ == 0) return pages->failure(ImageFailure::Kind::TiffNoPage);
    // Every page's size is in its directory: a page too large to print refuses the image before
    // anything is decoded or sent.
    for (std::size_t i = 0; i < pages->count_ && i <= MAX_JOB_FRAMES; ++i) {
      auto size = pages->page_size(i);
      if (!size) return size.failure();
      const std::uint64_t pixels = static_cast<std::uint64_t>(size->first) * size->second;
      pages->pixels_ += pixels;
      // The page's pixels, and what libtiff reads of the file at a time on the way there.
      std::uint64_t piece =
          TIFFIsTiled(pages->tiff_) ? TIFFTileSize64(pages->tiff_) : TIFFStripSize64(pages->tiff_);
      std::uint16_t planar = PLANARCONFIG_CONTIG;
      std::uint16_t samples = 1;
      TIFFGetFieldDefaulted(pages->tiff_, TIFFTAG_PLANARCONFIG, &planar);
      TIFFGetFieldDefaulted(pages->tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
      if (planar == PLANARCONFIG_SEPARATE) piece *= samples;
      pages->memory_ = std::max(pages->memory_, 4 * pixels + std::min(piece, 4 * pixels));
    }
    return std::unique_ptr<ImageFrames>(std::move(pages));
  }
  ~TiffPages() override {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  std::size_t count() const override { return count_; }
  std::uint64_t pixels() const override { return pixels_; }
  std::uint64_t memory() const override { return memory_; }
  ImageResult<ImageFrame> next() override {
    auto size = page_size(index_++);
    if (!size) return size.failure();
    auto [width, height] = *size;
    auto* raster = new std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height);
    auto release = [](void* owner) { delete static_cast<std::vector<std::uint32_t>*>(owner); };
    // libtiff hands back premultiplied RGBA, upright by the page's orientation tag. It stops at the first
    // strip or tile it cannot read, rather than leave it blank: a file cut off fails.
    if (!TIFFReadRGBAImageOriented(tiff_, width, height, raster->data(), ORIENTATION_TOPLEFT, 1)) {
      release(raster);
      return failure(ImageFailure::Kind::TiffPageNotDecoded);
    }
    // Turned into cairo's order where it lies, and drawn from there: no second copy of the page.
    for (std::uint32_t& p : *raster) {
      p = (TIFFGetA(p) << 24) | (TIFFGetR(p) << 16) | (TIFFGetG(p) << 8) | TIFFGetB(p);
    }
    auto pixels = surface_over(reinterpret_cast<unsigned char*>(raster->data()), static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(width * 4), raster, release);
    if (!pixels) return pixels.failure();
    ImageFrame frame = whole_frame(std::move(*pixels));
    read_resolution(frame);
    return frame;
  }

 private:
  TiffPages() = default;
  // libtiff's words, else this reason of ours.
  ImageFailure failure(ImageFailure::Kind otherwise) const {
    return error_.empty() ? ImageFailure::Of(otherwise) : image_words(error_);
  }

  // Makes page index the current directory and answers its size in pixels.
  ImageResult<std::pair<std::uint32_t, std::uint32_t>> page_size(std::size_t index) {
    error_.clear();
    if (!TIFFSetDirectory(tiff_, static_cast<tdir_t>(index)))
      return failure(ImageFailure::Kind::TiffPageNotRead);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
    if (exceeds_pixel_limit(width, height)) return too_many_pixels(width, height);
    // cairo's image surfaces end at 32767 pixels a side.
    if (width == 0 || height == 0 || width > 0x7fff || height > 0x7fff)
      return ImageFailure::Of(ImageFailure::Kind::TiffPageSizeUnsupported);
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
  std::uint64_t pixels_ = 0;
  std::uint64_t memory_ = 0;
  std::size_t index_ = 0;
  std::string error_;
};

}  // namespace

ImageResult<std::unique_ptr<ImageFrames>> open_tiff_pages(const std::string& path) {
  return TiffPages::open(path);
}

}  // namespace orvanel::printing

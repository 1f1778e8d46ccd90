// What every image file shares: the frame's size in points, the refusal of a frame too large, the GIF's own
// layout, and the choice of decoder by the file's leading bytes (image_decoders.hpp holds the decoders).
#include "printing/image_frames.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "printing/image_decoders.hpp"

namespace orvanel::printing {
namespace {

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

Result<std::unique_ptr<ImageFrames>> open_image_frames(const std::string& path) {
  auto head = read_head(path, 4);
  if (starts_with(head, {0x49, 0x49, 0x2A, 0x00}) || starts_with(head, {0x4D, 0x4D, 0x00, 0x2A})) {
    return open_tiff_pages(path);
  }
  GifLayout gif;
  if (starts_with(head, {'G', 'I', 'F', '8'})) {
    // Each frame is composed on the whole canvas, so the canvas is what one frame costs.
    gif = read_gif_layout(read_all(path));
    if (exceeds_pixel_limit(gif.width, gif.height)) return fail(too_many_pixels(gif.width, gif.height));
  }
  return open_pixbuf_frames(path, gif.frames);
}

}  // namespace orvanel::printing

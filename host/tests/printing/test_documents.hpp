// Documents and images made at test time (cairo, gdk-pixbuf, libtiff and a few hand-written bytes), a
// private temporary folder, and the debug files a test leaves in the simulated printers' folder.
#pragma once

#include "temp_dir.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testdoc {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

using TempDir = ::TempDir;

// A PDF of the given page sizes (points), each page carrying text, so that fonts are embedded too.
inline cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}
inline Bytes make_pdf(const std::vector<std::pair<double, double>>& pages) {
  Bytes out;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append_bytes, &out, pages.at(0).first, pages.at(0).second);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    cairo_pdf_surface_set_size(s, pages[i].first, pages[i].second);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.8);
    cairo_rectangle(cr, 10, 10, pages[i].first / 2, pages[i].second / 2);
    cairo_fill(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, 20, pages[i].second - 20);
    std::string text = "Order page " + std::to_string(i + 1);
    cairo_show_text(cr, text.c_str());
    cairo_show_page(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(s);
  return out;
}

// A PDF written by hand from its objects (numbered from 1, the first the catalog) and what the trailer
// holds besides /Size and /Root.
inline Bytes hand_written_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra = "") {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return bytes_of(pdf);
}

// A one-page PDF with an encryption dictionary, for the engine's password and security codes.
inline Bytes make_encrypted_pdf(const std::string& encrypt_dict) {
  return hand_written_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>", encrypt_dict},
                          " /Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
                          "<0123456789ABCDEF0123456789ABCDEF>]");
}

// A well-formed PDF whose page tree is empty.
inline Bytes make_pdf_without_pages() {
  return hand_written_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}
inline std::string hex32(char c) { return "<" + std::string(64, c) + ">"; }

inline std::string pdf_stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A few KB of PDF that asks for 4^depth drawings: a page that draws form 1, each form drawing the next
// four times, one in each quarter, and the last one a square and a word.
inline Bytes make_nested_forms_pdf(int depth) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
                                      "/Resources << /XObject << /F 6 0 R >> >> >>",
                                      pdf_stream("", "/F Do"),
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (int level = 0; level < depth; ++level) {
    const int next = 7 + level;
    std::string content = "0 0 1 rg 10 10 300 300 re f BT /H 48 Tf 20 200 Td (Order) Tj ET";
    std::string resources = "<< /Font << /H 5 0 R >> >>";
    if (level + 1 < depth) {
      content.clear();
      for (const char* at : {"0 0", "200 0", "0 200", "200 200"}) content += std::string("q 0.5 0 0 0.5 ") + at + " cm /F Do Q ";
      resources = "<< /XObject << /F " + std::to_string(next) + " 0 R >> >>";
    }
    objects.push_back(pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 400 400] /Resources " + resources, content));
  }
  return hand_written_pdf(objects);
}

// A one-page PDF whose image claims pixels x pixels of RGB and carries ten bytes: drawing it asks for
// gigabytes.
inline Bytes make_huge_image_pdf(int pixels) {
  const std::string size = std::to_string(pixels);
  return hand_written_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
       "/Resources << /XObject << /Im 5 0 R >> >> >>",
       pdf_stream("", "q 400 0 0 400 0 0 cm /Im Do Q"),
       pdf_stream("/Type /XObject /Subtype /Image /Width " + size + " /Height " + size +
                      " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                  std::string(10, '\0'))});
}

// A page a hundredth of a point square: its left half blue, and over all of it the stem of a 12 pt "H",
// which fitted to a paper becomes a glyph far larger than the font rasteriser sizes.
inline Bytes make_tiny_page_pdf() {
  return hand_written_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0.01 0.01] /Contents 4 0 R "
                           "/Resources << /Font << /H 5 0 R >> >> >>",
                           pdf_stream("", "0 0 1 rg 0 0 0.005 0.01 re f 0 g BT /H 12 Tf -1 -1 Td (Hello) Tj ET"),
                           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// Solid-colour images.
inline GdkPixbuf* solid_pixbuf(int w, int h, std::uint32_t rgba) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(p, rgba);
  return p;
}
inline Bytes encode_pixbuf(GdkPixbuf* p, const char* type) {
  gchar* buf = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(p, &buf, &size, type, &err, nullptr)) {
    std::string m = err ? err->message : "save failed";
    throw std::runtime_error(m);
  }
  Bytes out(reinterpret_cast<std::uint8_t*>(buf), reinterpret_cast<std::uint8_t*>(buf) + size);
  g_free(buf);
  return out;
}
inline Bytes make_png(int w, int h) {
  GdkPixbuf* p = solid_pixbuf(w, h, 0xff0000ff);
  Bytes out = encode_pixbuf(p, "png");
  g_object_unref(p);
  return out;
}
// A PNG that declares width x height pixels in its header but carries the data of one row only: a
// decoder that believes the header before it checks the size allocates the whole image.
inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
inline Bytes make_png_header(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [](Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  auto chunk = [&](const char* type, const Bytes& body) {
    be32(png, static_cast<std::uint32_t>(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    be32(png, crc32(typed.data(), typed.size()));
  };
  Bytes ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk("IHDR", ihdr);
  // A stored (uncompressed) deflate block holding one row: filter byte 0 and black pixels.
  const std::uint32_t row = 1 + 4 * std::min<std::uint32_t>(width, 1000);
  Bytes idat = {0x78, 0x01, 0x00, static_cast<std::uint8_t>(row & 0xff), static_cast<std::uint8_t>(row >> 8),
                static_cast<std::uint8_t>(~row & 0xff), static_cast<std::uint8_t>((~row >> 8) & 0xff)};
  idat.resize(idat.size() + row, 0);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return png;
}

// A JPEG of w x h pixels whose frame header is then made to declare width x height.
inline Bytes make_jpeg_claiming(int w, int h, std::uint16_t width, std::uint16_t height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(p, 0x808080ff);
  Bytes jpeg = encode_pixbuf(p, "jpeg");
  g_object_unref(p);
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // baseline frame: length, precision, height, width
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xff);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xff);
      break;
    }
  }
  return jpeg;
}

// A JPEG whose EXIF orientation says "turn a quarter clockwise" (6): upright it is h wide and w high.
inline Bytes make_rotated_jpeg(int w, int h) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(p, 0x00ff00ff);
  Bytes jpeg = encode_pixbuf(p, "jpeg");
  g_object_unref(p);
  const std::uint8_t exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                               'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,          // TIFF header, IFD at 8
                               0x01, 0x00,                                            // one entry
                               0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,        // Orientation, SHORT, 1
                               0x06, 0x00, 0x00, 0x00,                                // value 6
                               0x00, 0x00, 0x00, 0x00};                               // no next IFD
  jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
  return jpeg;
}

// GIF data as sub-blocks of at most 255 bytes, and the empty one that ends them.
inline void append_gif_sub_blocks(Bytes& gif, const std::vector<std::uint8_t>& data) {
  for (std::size_t at = 0; at < data.size(); at += 255) {
    std::size_t n = std::min<std::size_t>(255, data.size() - at);
    gif.push_back(static_cast<std::uint8_t>(n));
    gif.insert(gif.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  gif.push_back(0);
}

// An animated GIF of solid frames, written by hand (gdk-pixbuf cannot write GIF). The LZW stream sends a
// clear code after every two pixels, so that codes stay three bits wide.
inline Bytes make_gif(int w, int h, int frames) {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
  auto u16 = [&g](int v) {
    g.push_back(static_cast<std::uint8_t>(v & 0xff));
    g.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  u16(w);
  u16(h);
  g.insert(g.end(), {0xF1, 0, 0});                                     // 4-colour global table
  g.insert(g.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});       // black, red, green, blue
  g.insert(g.end(), {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
  for (int f = 0; f < frames; ++f) {
    g.insert(g.end(), {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0});              // 100 ms, keep the frame
    g.push_back(0x2C);
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    g.push_back(0);
    g.push_back(2);  // LZW minimum code size
    std::vector<std::uint8_t> data;
    std::uint32_t acc = 0;
    int bits = 0;
    auto put = [&](std::uint32_t code) {
      acc |= code << bits;
      bits += 3;
      while (bits >= 8) {
        data.push_back(static_cast<std::uint8_t>(acc & 0xff));
        acc >>= 8;
        bits -= 8;
      }
    };
    auto colour = static_cast<std::uint32_t>(1 + f % 3);
    for (int i = 0; i < w * h; ++i) {
      if (i % 2 == 0) put(4);
      put(colour);
    }
    put(5);
    if (bits > 0) data.push_back(static_cast<std::uint8_t>(acc & 0xff));
    append_gif_sub_blocks(g, data);
  }
  g.push_back(0x3B);
  return g;
}

// One image of a GIF written by make_gif_of: its place on the canvas, what follows it (1 keep, 2 clear to
// the background, 3 put back what was there), its transparent index (or -1), its colour indices row by
// row, of which only the first `encoded` are coded (the data then ends early, properly terminated).
struct GifImageSpec {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int disposal = 1;
  int transparent = -1;
  bool interlaced = false;
  std::vector<std::uint8_t> indices;
  std::size_t encoded = static_cast<std::size_t>(-1);
};

// GIF's LZW at 8 bits a colour, codes growing to 12 bits; a full table either starts afresh with a clear
// code or goes on unchanged, as encoders do either way.
inline Bytes gif_lzw(const std::vector<std::uint8_t>& indices, bool clear_when_full) {
  const std::uint32_t clear = 256;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::uint32_t next = clear + 2;
  auto width = [&next] {
    int w = 0;
    while ((1u << w) <= next - 1) ++w;
    return std::min(w, 12);
  };
  auto put = [&](std::uint32_t code) {
    acc |= code << bits;
    bits += width();
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc & 0xff));
      acc >>= 8;
      bits -= 8;
    }
  };
  std::vector<std::int32_t> table(4096 * 256, -1);
  put(clear);
  std::int32_t prefix = -1;
  for (std::uint8_t b : indices) {
    if (prefix < 0) {
      prefix = b;
      continue;
    }
    std::int32_t& entry = table[static_cast<std::size_t>(prefix) * 256 + b];
    if (entry >= 0) {
      prefix = entry;
      continue;
    }
    put(static_cast<std::uint32_t>(prefix));
    if (next < 4096) {
      entry = static_cast<std::int32_t>(next++);
    } else if (clear_when_full) {
      put(clear);
      next = clear + 2;
      std::fill(table.begin(), table.end(), -1);
    }
    prefix = b;
  }
  if (prefix >= 0) put(static_cast<std::uint32_t>(prefix));
  put(clear + 1);
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc & 0xff));
  return out;
}

// A GIF of the given images on a canvas, with a 256-colour table: index i is (i, 255 - i, 7 i mod 256).
inline Bytes make_gif_of(int width, int height, const std::vector<GifImageSpec>& images,
                         bool clear_when_full = true) {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
  auto u16 = [&g](int v) {
    g.push_back(static_cast<std::uint8_t>(v & 0xff));
    g.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
  };
  u16(width);
  u16(height);
  g.insert(g.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) {
    g.insert(g.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>((7 * i) & 0xff)});
  }
  for (const auto& image : images) {
    const auto packed = static_cast<std::uint8_t>((image.disposal << 2) | (image.transparent >= 0 ? 1 : 0));
    g.insert(g.end(),
             {0x21, 0xF9, 4, packed, 10, 0, static_cast<std::uint8_t>(std::max(image.transparent, 0)), 0});
    g.push_back(0x2C);
    u16(image.left);
    u16(image.top);
    u16(image.width);
    u16(image.height);
    g.push_back(image.interlaced ? 0x40 : 0);
    g.push_back(8);
    // Interlaced rows are coded in their four passes.
    std::vector<int> rows;
    if (image.interlaced) {
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < image.height; y += step) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < image.height; ++y) rows.push_back(y);
    }
    std::vector<std::uint8_t> coded;
    for (int y : rows) {
      auto row = image.indices.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
      coded.insert(coded.end(), row, row + image.width);
    }
    coded.resize(std::min(coded.size(), image.encoded));
    Bytes data = gif_lzw(coded, clear_when_full);
    append_gif_sub_blocks(g, data);
  }
  g.push_back(0x3B);
  return g;
}

// Colour indices of a w x h image that a GIF's LZW table cannot hold for long: a hash of the place.
inline std::vector<std::uint8_t> busy_indices(int w, int h, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::uint32_t v = seed;
  for (auto& i : out) {
    v = v * 1664525u + 1013904223u;
    i = static_cast<std::uint8_t>(v >> 24);
  }
  return out;
}

// An 8-bit grey TIFF written by hand with its directory before its data, in strips of four rows, so that a
// copy cut short keeps its directory and loses strips.
inline Bytes make_grey_tiff(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t rows_per_strip = 4;
  const std::uint32_t strips = (h + rows_per_strip - 1) / rows_per_strip;
  Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&t](std::uint32_t v) {
    t.push_back(static_cast<std::uint8_t>(v & 0xff));
    t.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
  };
  auto le32 = [&t](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) t.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  const std::uint32_t entries = 9;
  const std::uint32_t ifd_end = 8 + 2 + entries * 12 + 4;
  const std::uint32_t offsets_at = ifd_end;
  const std::uint32_t counts_at = offsets_at + 4 * strips;
  const std::uint32_t data_at = counts_at + 4 * strips;
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    le16(tag);
    le16(type);
    le32(count);
    if (type == 3 && count == 1) {
      le16(value);
      le16(0);
    } else {
      le32(value);
    }
  };
  le16(entries);
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  entry(273, 4, strips, strips == 1 ? data_at : offsets_at);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, rows_per_strip);
  entry(279, 4, strips, strips == 1 ? rows_per_strip * w : counts_at);
  le32(0);
  for (std::uint32_t s = 0; s < strips; ++s) le32(data_at + s * rows_per_strip * w);
  for (std::uint32_t s = 0; s < strips; ++s) le32(std::min(rows_per_strip, h - s * rows_per_strip) * w);
  for (std::uint32_t i = 0; i < w * h; ++i) t.push_back(static_cast<std::uint8_t>(i * 37));
  return t;
}

// A BMP header of 24-bit pixels that says width x height and ends there, padded to `size` bytes.
inline Bytes make_bmp_header(std::int32_t width, std::int32_t height, std::size_t size) {
  Bytes b = {'B', 'M'};
  auto le = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le(static_cast<std::uint32_t>(size), 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(static_cast<std::uint32_t>(width), 4);
  le(static_cast<std::uint32_t>(height), 4);
  le(1, 2);
  le(24, 2);
  le(0, 4);
  le(0, 4);
  le(2835, 4);
  le(2835, 4);
  le(0, 4);
  le(0, 4);
  b.resize(std::max(size, b.size()), 0);
  return b;
}

// A TIFF with one RGB page per size (pixels), at the given resolution in dots per inch. Pages of more than
// header_only_above pixels get their directory and no pixel data.
inline void make_tiff(const std::string& path, const std::vector<std::pair<int, int>>& pages, float dpi,
                      long long header_only_above = 1LL << 40) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) throw std::runtime_error("TIFFOpen failed");
  for (auto [w, h] : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(h));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3, 0x80);
    const int rows = static_cast<long long>(w) * h > header_only_above ? 1 : h;
    for (int y = 0; y < rows; ++y) TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

inline std::string base64(const Bytes& data) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (data.size() - i == 1) {
    std::uint32_t v = data[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (data.size() - i == 2) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

// A printer name of the simulated kind, unique to this process, and removal of its debug files.
inline std::string simulated(const std::string& name) { return "Simulated_" + name + "_" + std::to_string(::getpid()); }

class DebugFiles {
 public:
  ~DebugFiles() {
    std::error_code ignored;
    for (const auto& p : paths_) std::filesystem::remove_all(p, ignored);
  }
  const std::string& add(std::string path) { return paths_.emplace_back(std::move(path)); }

 private:
  std::vector<std::string> paths_;
};

}  // namespace testdoc

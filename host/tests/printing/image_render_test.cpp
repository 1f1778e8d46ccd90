// Images drawn into one PDF document job, a page a frame, read back from a fake spooler; their decoders
// and the bounds on what they may draw.
#include "render_fixture.hpp"

namespace orvanel::printing {
namespace {

TEST_F(Render, EveryImageFrameIsAPageOfItsOwnSize) {
  GdkPixbuf* pb = testdoc::solid_pixbuf(300, 150, 0x336699ff);
  gchar* buf = nullptr;
  gsize size = 0;
  ASSERT_TRUE(
      gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, "x-dpi", "300", "y-dpi", "300", nullptr));
  g_object_unref(pb);
  const Bytes png_300dpi(reinterpret_cast<std::uint8_t*>(buf), reinterpret_cast<std::uint8_t*>(buf) + size);
  g_free(buf);
  const std::string tiff = dir.file("pages.tiff");
  testdoc::make_tiff(tiff, {{100, 50}, {60, 60}, {30, 90}}, 200);

  struct Case {
    const char* what;
    std::string path;
    std::vector<Page> pages;
  };
  const Case cases[] = {
      {"png without a resolution: 96 dpi", file("a.png", testdoc::make_png(96, 48)), {{72, 36}}},
      {"png at 300 dpi", file("b.png", png_300dpi), {{72, 36}}},
      {"gif with three frames", file("c.gif", testdoc::make_gif(8, 4, 3)), {{6, 3}, {6, 3}, {6, 3}}},
      {"gif with one frame", file("d.gif", testdoc::make_gif(8, 4, 1)), {{6, 3}}},
      {"jpeg turned upright", file("e.jpg", testdoc::make_rotated_jpeg(40, 20)), {{15, 30}}},
      {"tiff with three pages", tiff, {{36, 18}, {21.6, 21.6}, {10.8, 32.4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSpooler fresh;
    auto failure = print_image_with_ticket(fresh, device, c.path, ticket);
    ASSERT_TRUE(failure) << rendering(failure.failure());
    auto docs = fresh.documents;
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].datatype, "application/pdf");
    auto pages = pages_of(docs[0].bytes, dir);
    ASSERT_EQ(pages.size(), c.pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_NEAR(pages[i].width, c.pages[i].width, 0.01) << i;
      EXPECT_NEAR(pages[i].height, c.pages[i].height, 0.01) << i;
    }
  }
}

TEST_F(Render, AnimationFramesShowInTurn) {
  // Frames 1, 2, 3 of the test GIF are red, green and blue.
  FakeSpooler fresh;
  ASSERT_TRUE(print_image_with_ticket(fresh, device, file("rgb.gif", testdoc::make_gif(8, 4, 3)), ticket));
  auto doc = fresh.documents.at(0).bytes;
  EXPECT_EQ(pixel_at(doc, dir, 0, 3, 1), 0xff0000u);
  EXPECT_EQ(pixel_at(doc, dir, 1, 3, 1), 0x00ff00u);
  EXPECT_EQ(pixel_at(doc, dir, 2, 3, 1), 0x0000ffu);
}

TEST_F(Render, ImageFailuresNameTheStepThatFailed) {
  const std::string png = file("ok.png", testdoc::make_png(4, 4));
  {
    auto f = print_image_with_ticket(spooler, device, dir.file("none.png"), ticket);
    ASSERT_FALSE(f);
    EXPECT_EQ(rendering(f.failure()),
              "InvalidPath(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  }
  {
    auto f = print_image_with_ticket(spooler, device, file("junk.png", testdoc::bytes_of("no image here")),
                                     ticket);
    ASSERT_FALSE(f);
    EXPECT_EQ(rendering(f.failure())
                  .rfind("FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: \"", 0),
              0u)
        << rendering(f.failure());
  }
  EXPECT_EQ(spooler.opened.size(), 0u);  // an unreadable image never opens the printer
  spooler.refuse_open = true;
  auto refused = print_image_with_ticket(spooler, device, png, ticket);
  ASSERT_FALSE(refused);
  EXPECT_EQ(rendering(refused.failure()),
            "DxgiPrintContextError(FailedToStartJob(Error { code: HRESULT(0x80004005), message: \"The "
            "printer cannot "
            "be opened\" }))");
  spooler.refuse_open = false;
  spooler.fail_write = true;
  auto unwritten = print_image_with_ticket(spooler, device, png, ticket);
  ASSERT_FALSE(unwritten);
  // Each frame goes out as it is drawn, so the frame whose bytes did not get through fails.
  EXPECT_EQ(rendering(unwritten.failure()),
            "RenderError(Error { code: HRESULT(0x80004005), message: \"Writing to the spooler failed\" })");
}

// A vector image is drawn when its loader closes, at whatever cost it sets: refused before, whether the
// loader is picked from the first bytes of a long file or only at the close of a short one.
TEST_F(Render, VectorImagesAreRefusedUndrawn) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\"><rect width=\"40\" "
      "height=\"30\"/>";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"short.png", svg + "</svg>"},
      {"long.png", "<?xml version=\"1.0\"?>" + svg + "<!--" + std::string(8192, 'x') + "--></svg>"},
  };
  for (const auto& c : cases) {
    auto f = print_image_with_ticket(spooler, device, file(c.name, testdoc::bytes_of(c.text)), ticket);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(
        rendering(f.failure()),
        "FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: \"Vector images (SVG) are not "
        "printed: send the image as PNG or JPEG, or the document as a PDF\" })")
        << c.name;
  }
  EXPECT_EQ(spooler.opened.size(), 0u);
}

// Each scan of a JPEG is one more pass of a decoder that cannot be stopped: past the bound the file is
// refused before any of it is decoded.
TEST_F(Render, AJpegOfTooManyScansIsRefusedUndecoded) {
  const Bytes jpeg = testdoc::make_jpeg_claiming(8, 8, 8, 8);
  const std::uint8_t start_of_scan[] = {0xFF, 0xDA};
  const auto sos = std::search(jpeg.begin(), jpeg.end(), std::begin(start_of_scan), std::end(start_of_scan));
  ASSERT_NE(sos, jpeg.end());
  const Bytes scan(sos, jpeg.end() - 2);  // the scan's header and coded data, up to the end marker
  Bytes many(jpeg.begin(), sos);
  for (std::size_t i = 0; i < MAX_JPEG_SCANS + 1; ++i) many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), {0xFF, 0xD9});
  auto f = print_image_with_ticket(spooler, device, file("many.jpg", many), ticket);
  ASSERT_FALSE(f);
  EXPECT_EQ(
      rendering(f.failure()),
      "FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: \"JPEG images of more than 100 scans "
      "are not printed\" })");
  EXPECT_EQ(spooler.opened.size(), 0u);
  EXPECT_TRUE(print_image_with_ticket(spooler, device, file("one.jpg", jpeg), ticket));
}

// The first image descriptor of a GIF from make_gif: after the header, the colour table and the
// application extension, none of which holds the byte 0x2C.
std::size_t first_descriptor(const Bytes& gif) {
  return static_cast<std::size_t>(std::find(gif.begin() + 25, gif.end(), 0x2C) - gif.begin());
}
void put_u16(Bytes& data, std::size_t at, int value) {
  data[at] = static_cast<std::uint8_t>(value & 0xff);
  data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

TEST_F(Render, ImagesTooLargeToPrintAreRefusedBeforeTheyAreDecoded) {
  Bytes big_screen = testdoc::make_gif(8, 4, 2);
  put_u16(big_screen, 6, 20000);
  put_u16(big_screen, 8, 20000);
  Bytes far_frame = testdoc::make_gif(8, 4, 2);
  put_u16(far_frame, first_descriptor(far_frame) + 1, 30000);  // left
  put_u16(far_frame, first_descriptor(far_frame) + 3, 25000);  // top
  const std::string tiff = dir.file("pages.tiff");
  testdoc::make_tiff(tiff, {{100, 50}, {20000, 20000}}, 200, 1'000'000);
  struct Case {
    const char* what;
    std::string path;
    const char* size;
  };
  const Case cases[] = {
      {"png declaring 20000 x 20000", file("bomb.png", testdoc::make_png_header(20000, 20000)),
       "20000 x 20000"},
      {"png one row over the limit", file("over.png", testdoc::make_png_header(10000, 10001)),
       "10000 x 10001"},
      {"jpeg declaring 20000 x 20000", file("bomb.jpg", testdoc::make_jpeg_claiming(16, 16, 20000, 20000)),
       "20000 x 20000"},
      {"gif on a 20000 x 20000 screen", file("screen.gif", big_screen), "20000 x 20000"},
      {"gif frame placed far off its screen", file("far.gif", far_frame), "30008 x 25004"},
      {"tiff whose second page is 20000 x 20000", tiff, "20000 x 20000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.path), std::string("FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: "
                                           "\"Image of ") +
                                   c.size +
                                   " pixels is too large to print: at most 100000000 pixels per frame\" })");
  }
}

// A good image of each kind whose every cut copy fails: the rows a loader never filled, the GIF image or
// the TIFF strip that is not all there, the JPEG that never reaches its end; nothing reaches the printer.
TEST_F(Render, ImagesCutShortFailInsteadOfPrintingBlank) {
  GdkPixbuf* busy = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
  {
    const auto noise = testdoc::busy_indices(64 * 3, 48, 5);
    for (int y = 0; y < 48; ++y) {
      std::copy_n(noise.begin() + y * 64 * 3, 64 * 3,
                  gdk_pixbuf_get_pixels(busy) + y * gdk_pixbuf_get_rowstride(busy));
    }
  }
  Bytes ppm = testdoc::bytes_of("P6\n64 48\n255\n");
  ppm.insert(ppm.end(), 64 * 48 * 3, 0x5a);
  testdoc::GifImageSpec frame;
  frame.width = 64;
  frame.height = 48;
  frame.indices = testdoc::busy_indices(64, 48, 3);
  testdoc::GifImageSpec short_frame = frame;
  short_frame.encoded = 64 * 20;  // the data ends, properly closed, after 20 of 48 rows
  struct Case {
    const char* what;
    Bytes whole;
    std::vector<double> cuts;  // fractions of the file kept; none: the file itself is broken
  };
  const std::vector<double> cuts = {0.3, 0.5, 0.8};
  const Case cases[] = {
      {"png", testdoc::encode_pixbuf(busy, "png"), cuts},
      {"bmp", testdoc::encode_pixbuf(busy, "bmp"), cuts},
      {"pnm", ppm, cuts},
      {"jpeg", testdoc::encode_pixbuf(busy, "jpeg"), cuts},
      {"gif", testdoc::make_gif_of(64, 48, {frame, frame}), cuts},
      {"tiff", testdoc::make_grey_tiff(64, 48), cuts},
      {"gif whose image data ends early", testdoc::make_gif_of(64, 48, {short_frame}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.cuts.empty()) {
      FakeSpooler whole;
      auto printed =
          print_image_with_ticket(whole, device, file(std::string("whole-") + c.what, c.whole), ticket);
      ASSERT_TRUE(printed) << rendering(printed.failure());
    }
    std::vector<Bytes> broken;
    for (double keep : c.cuts)
      broken.emplace_back(c.whole.begin(),
                          c.whole.begin() + static_cast<std::ptrdiff_t>(c.whole.size() * keep));
    if (c.cuts.empty()) broken.push_back(c.whole);
    if (std::string(c.what) == "jpeg")
      broken.emplace_back(c.whole.begin(), c.whole.end() - 2);  // no end marker
    for (const auto& bytes : broken) {
      SCOPED_TRACE(bytes.size());
      const std::string refused = refusal(file(std::string("cut-") + c.what, bytes));
      EXPECT_EQ(refused.rfind("FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: \"", 0), 0u)
          << refused;
    }
  }
  g_object_unref(busy);
}

TEST_F(Render, ABmpHeaderThatClaimsMoreThanTheFileHoldsFails) {
  // 154 bytes that say 9000 x 9000: no pixel of it is in the file.
  const std::string path = file("lying.bmp", testdoc::make_bmp_header(9000, 9000, 154));
  auto failure = print_image_with_ticket(spooler, device, path, ticket);
  ASSERT_FALSE(failure);
  EXPECT_EQ(rendering(failure.failure()),
            "FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: \"" +
                image_failure_text(ImageFailure::Incomplete()) + "\" })");
  EXPECT_EQ(spooler.opened.size(), 0u);
}

// One-pixel images on a canvas of the largest size a frame may have.
Bytes pixels_on_a_huge_canvas(const std::vector<std::pair<int, int>>& places) {
  std::vector<testdoc::GifImageSpec> images;
  for (auto [left, top] : places) {
    testdoc::GifImageSpec pixel;
    pixel.left = left;
    pixel.top = top;
    pixel.width = 1;
    pixel.height = 1;
    pixel.indices = {static_cast<std::uint8_t>(images.size())};
    images.push_back(pixel);
  }
  return testdoc::make_gif_of(10000, 10000, images);
}

TEST_F(Render, AGifOfTinyFramesOnAHugeCanvasDrawsOnlyWhatTheyCover) {
  // 100 frames in one place: each page is the whole 10000 x 10000 canvas, and draws one pixel.
  const std::string path =
      file("tiny.gif", pixels_on_a_huge_canvas(std::vector<std::pair<int, int>>(100, {4000, 3000})));
  auto frames = open_image_frames(path);
  ASSERT_TRUE(frames) << image_failure_text(frames.failure());
  EXPECT_EQ((*frames)->count(), 100u);
  EXPECT_EQ((*frames)->pixels(), 100u);
  frames = image_words("");
  ASSERT_TRUE(print_image_with_ticket(spooler, device, path, ticket));
  auto pages = pages_of(only_document().bytes, dir);
  ASSERT_EQ(pages.size(), 100u);
  EXPECT_NEAR(pages[99].width, 7500, 0.01);
  EXPECT_NEAR(pages[99].height, 7500, 0.01);

  // The frame shows where it lies on its canvas, and nothing else does.
  std::vector<testdoc::GifImageSpec> one(1);
  one[0].left = 20;
  one[0].top = 20;
  one[0].width = 8;
  one[0].height = 8;
  one[0].indices.assign(64, 255);  // (255, 0, 249)
  FakeSpooler placed;
  ASSERT_TRUE(
      print_image_with_ticket(placed, device, file("placed.gif", testdoc::make_gif_of(40, 40, one)), ticket));
  const std::string doc = placed.documents.at(0).bytes;
  EXPECT_EQ(pixel_at(doc, dir, 0, 18, 18), 0xff00f9u);
  EXPECT_EQ(pixel_at(doc, dir, 0, 5, 5), 0xffffffu);
  EXPECT_EQ(pixel_at(doc, dir, 0, 25, 25), 0xffffffu);
}

TEST_F(Render, AnImageThatWouldDrawTooMuchIsRefusedBeforeThePrinterOpens) {
  // A pixel in one corner, then in the other: every page after the first draws the whole canvas.
  std::vector<std::pair<int, int>> apart = {{0, 0}, {9999, 9999}};
  apart.resize(100, {5000, 5000});
  const std::string tiff = dir.file("pages.tiff");
  testdoc::make_tiff(tiff, std::vector<std::pair<int, int>>(5, {10000, 10000}), 200, 1'000'000);
  struct Case {
    const char* what;
    std::string path;
    std::size_t frames;
    std::uint64_t pixels;
  };
  const Case cases[] = {
      {"gif of frames far apart", file("apart.gif", pixels_on_a_huge_canvas(apart)), 100,
       1 + 99 * 100'000'000ull},
      {"gif of too many frames",
       file("many.gif", pixels_on_a_huge_canvas(std::vector<std::pair<int, int>>(10'001))), 10'001, 10'001},
      {"tiff of five full pages", tiff, 5, 5 * 100'000'000ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.path),
              "FailedToOpenDocument(Error { code: HRESULT(0x80004005), message: \"Image of " +
                  std::to_string(c.frames) + " frames is too large to print: " + std::to_string(c.pixels) +
                  " pixels in all, at most 400000000 pixels and 10000 frames per image\" })");
  }
}

TEST_F(Render, RefusedImagesWriteNothingOnStandardError) {
  // Loaders that are stopped at a size too large fail without a reason, which gdk-pixbuf reports as a
  // warning of its own.
  Bytes pnm = testdoc::bytes_of("P6\n20000 20000\n255\n");
  pnm.resize(40'000, 0);
  Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x4E, 0x20, 0x4E, 24, 0};  // 20000 x 20000
  tga.resize(40'000, 0);
  Bytes cut_png = testdoc::make_png(50, 50);
  cut_png.resize(60);
  const std::pair<const char*, Bytes> images[] = {
      {"big.pnm", pnm},
      {"big.tga", tga},
      {"lying.bmp", testdoc::make_bmp_header(9000, 9000, 154)},
      {"cut.png", cut_png},
  };
  for (const auto& [name, bytes] : images) {
    SCOPED_TRACE(name);
    const std::string path = file(name, bytes);
    testing::internal::CaptureStderr();
    auto failure = print_image_with_ticket(spooler, device, path, ticket);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failure);
    EXPECT_EQ(err, "");
  }
}

TEST(GifLayout, CountsTheImagesAndTheCanvasOfTheBlockStructure) {
  struct Want {
    std::size_t frames;
    std::uint32_t width;
    std::uint32_t height;
  };
  struct Case {
    const char* what;
    Bytes data;
    Want want;
  };
  Bytes cut = testdoc::make_gif(5, 3, 3);
  cut.resize(cut.size() - 12);  // the last frame's data is cut short
  Bytes moved = testdoc::make_gif(5, 3, 1);
  put_u16(moved, first_descriptor(moved) + 1, 10);  // the frame reaches 15 pixels across
  const Case cases[] = {
      {"one frame", testdoc::make_gif(2, 2, 1), {1, 2, 2}},
      {"seven frames", testdoc::make_gif(5, 3, 7), {7, 5, 3}},
      {"last frame cut short", cut, {2, 5, 3}},
      {"frame past the screen's edge", moved, {1, 15, 3}},
      {"png", testdoc::make_png(2, 2), {0, 0, 0}},
      {"nothing", {}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GifLayout got = read_gif_layout(c.data);
    EXPECT_EQ(got.frames, c.want.frames);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
}

TEST(GifLayout, EachPageDrawsThePartTheImagesSoFarCover) {
  auto image = [](int left, int top, int w, int h) {
    testdoc::GifImageSpec spec;
    spec.left = left;
    spec.top = top;
    spec.width = w;
    spec.height = h;
    spec.indices.assign(static_cast<std::size_t>(w) * h, 1);
    return spec;
  };
  // 1 x 1 at (5,5), 2 x 2 at (1,1), 1 x 1 back inside: the covered part grows to (1,1)-(6,6) and stays.
  Bytes gif = testdoc::make_gif_of(40, 30, {image(5, 5, 1, 1), image(1, 1, 2, 2), image(3, 3, 1, 1)});
  GifLayout layout = read_gif_layout(gif);
  EXPECT_TRUE(layout.complete);
  ASSERT_EQ(layout.pages.size(), 3u);
  const GifRect want[] = {{5, 5, 1, 1}, {1, 1, 5, 5}, {1, 1, 5, 5}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(layout.pages[i].left, want[i].left) << i;
    EXPECT_EQ(layout.pages[i].top, want[i].top) << i;
    EXPECT_EQ(layout.pages[i].width, want[i].width) << i;
    EXPECT_EQ(layout.pages[i].height, want[i].height) << i;
  }
  EXPECT_EQ(layout.pixels, 1u + 25u + 25u);
  Bytes cut = gif;
  cut.pop_back();  // the trailer
  EXPECT_FALSE(read_gif_layout(cut).complete);
}

// Every frame of a GIF as gdk-pixbuf's own animation shows it, on its whole canvas: 0xAARRGGBB, 0 where
// nothing is drawn.
std::vector<std::vector<std::uint32_t>> reference_frames(const std::string& path, std::size_t count) {
  std::vector<std::vector<std::uint32_t>> frames;
  GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(path.c_str(), nullptr);
  if (animation == nullptr) return frames;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GTimeVal start{0, 0};
  GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &start);
  for (std::size_t i = 0; i < count; ++i) {
    // Every test frame shows for 100 ms; halfway through frame i.
    const long ms = static_cast<long>(i) * 100 + 50;
    GTimeVal now{ms / 1000, (ms % 1000) * 1000};
    gdk_pixbuf_animation_iter_advance(iter, &now);
    GdkPixbuf* pb = count == 1 ? gdk_pixbuf_animation_get_static_image(animation)
                               : gdk_pixbuf_animation_iter_get_pixbuf(iter);
    const int w = gdk_pixbuf_get_width(pb);
    const int h = gdk_pixbuf_get_height(pb);
    const int n = gdk_pixbuf_get_n_channels(pb);
    const guint8* px = gdk_pixbuf_read_pixels(pb);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const guint8* p = px + y * gdk_pixbuf_get_rowstride(pb) + x * n;
        const std::uint32_t a = n == 4 ? p[3] : 255;
        out.push_back(a == 0 ? 0 : (a << 24) | (p[0] << 16) | (p[1] << 8) | p[2]);
      }
    }
    frames.push_back(std::move(out));
  }
  g_object_unref(iter);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(animation);
  return frames;
}

// The same from the frames printed here, each placed on its canvas.
std::vector<std::vector<std::uint32_t>> printed_frames(const std::string& path, std::string& error) {
  std::vector<std::vector<std::uint32_t>> frames;
  auto opened = open_image_frames(path);
  if (!opened) {
    error = image_failure_text(opened.failure());
    return frames;
  }
  for (std::size_t i = 0; i < (*opened)->count(); ++i) {
    auto frame = (*opened)->next();
    if (!frame) {
      error = image_failure_text(frame.failure());
      return frames;
    }
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(frame->width) * frame->height, 0);
    if (frame->pixels) {
      cairo_surface_t* s = frame->pixels.get();
      PixelRect part = frame->drawn;
      if (part.width == 0) {
        part = {0, 0, static_cast<std::uint32_t>(cairo_image_surface_get_width(s)),
                static_cast<std::uint32_t>(cairo_image_surface_get_height(s))};
      }
      for (std::uint32_t y = 0; y < part.height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                   (part.top + y) * cairo_image_surface_get_stride(s)) +
            part.left;
        for (std::uint32_t x = 0; x < part.width; ++x) {
          canvas[(frame->y + static_cast<std::uint32_t>(y)) * frame->width + frame->x +
                 static_cast<std::uint32_t>(x)] = row[x];
        }
      }
    }
    frames.push_back(std::move(canvas));
  }
  return frames;
}

TEST(GifFrames, ComposeAsGdkPixbufShowsThem) {
  testdoc::TempDir dir;
  auto image = [](int left, int top, int w, int h, int disposal, int transparent, std::uint32_t seed) {
    testdoc::GifImageSpec spec;
    spec.left = left;
    spec.top = top;
    spec.width = w;
    spec.height = h;
    spec.disposal = disposal;
    spec.transparent = transparent;
    spec.indices = testdoc::busy_indices(w, h, seed);
    return spec;
  };
  testdoc::GifImageSpec interlaced = image(0, 0, 37, 29, 1, -1, 7);
  interlaced.interlaced = true;
  struct Case {
    const char* what;
    Bytes gif;
  };
  const Case cases[] = {
      // 120 x 90 busy pixels fill the LZW table many times over.
      {"one busy frame, table started afresh",
       testdoc::make_gif_of(120, 90, {image(0, 0, 120, 90, 1, -1, 1)})},
      {"one busy frame, full table kept",
       testdoc::make_gif_of(120, 90, {image(0, 0, 120, 90, 1, -1, 2)}, false)},
      {"interlaced", testdoc::make_gif_of(37, 29, {interlaced})},
      {"kept, cleared, put back, with holes",
       testdoc::make_gif_of(
           60, 50,
           {image(0, 0, 60, 50, 1, -1, 3), image(10, 5, 20, 30, 2, 17, 4), image(30, 20, 25, 25, 3, 99, 5),
            image(5, 5, 50, 40, 1, 200, 6), image(0, 0, 8, 8, 1, -1, 8)})},
      {"small frames far apart on a large canvas",
       testdoc::make_gif_of(300, 200,
                            {image(290, 190, 10, 10, 1, -1, 9), image(3, 4, 5, 6, 2, -1, 10),
                             image(100, 100, 1, 1, 1, -1, 11)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("compose.gif");
    testdoc::write_file(path, c.gif);
    std::string error;
    auto mine = printed_frames(path, error);
    ASSERT_EQ(error, "");
    auto theirs = reference_frames(path, mine.size());
    ASSERT_EQ(mine.size(), theirs.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
      ASSERT_EQ(mine[i].size(), theirs[i].size()) << "frame " << i;
      std::size_t differ = 0;
      for (std::size_t p = 0; p < mine[i].size(); ++p) differ += mine[i][p] != theirs[i][p] ? 1 : 0;
      EXPECT_EQ(differ, 0u) << "frame " << i;
    }
  }
}

// A claim taken on another thread, held until the test lets it go.
class ClaimOnItsOwn {
 public:
  ClaimOnItsOwn(ImageMemory& memory, std::uint64_t bytes)
      : thread_([this, &memory, bytes] {
          auto claim = memory.take(bytes);
          std::unique_lock lock(mutex_);
          granted_ = bool(claim);
          held_ = claim ? claim->bytes() : 0;
          changed_.wait(lock, [this] { return let_go_; });
        }) {}
  ~ClaimOnItsOwn() {
    let_go();
    thread_.join();
  }
  bool granted() {
    std::lock_guard lock(mutex_);
    return granted_;
  }
  std::uint64_t held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool granted_ = false;
  std::uint64_t held_ = 0;
  bool let_go_ = false;
  std::thread thread_;
};

TEST(ImageMemory, LargeClaimsTakeTurnsInOrderAndSmallOnesPassBeside) {
  ImageMemory memory({.shared = 100, .small_claim = 10, .small_lane = 20, .wait = std::chrono::minutes(1)});
  auto first = memory.take(70);
  ASSERT_TRUE(first);
  ClaimOnItsOwn second(memory, 60);  // does not fit beside the first
  ASSERT_TRUE(eventually([&] { return memory.waiting() == 1; }));
  // 20 would fit beside the first, but the 60 asked before it: it waits its turn, or the 60 could wait
  // for ever behind claims that keep fitting.
  ClaimOnItsOwn third(memory, 20);
  ASSERT_TRUE(eventually([&] { return memory.waiting() == 2; }));
  // Small claims have their own lane and pass the queue.
  {
    auto small = memory.take(10);
    ASSERT_TRUE(small);
    auto other_small = memory.take(10);
    ASSERT_TRUE(other_small);
    EXPECT_EQ(memory.held(), 90u);
    EXPECT_EQ(memory.waiting(), 2u);
  }
  EXPECT_FALSE(second.granted());
  EXPECT_FALSE(third.granted());
  first = image_words("");  // gives the 70 back
  ASSERT_TRUE(eventually([&] { return second.granted() && third.granted(); }));
  EXPECT_EQ(memory.held(), 80u);
  EXPECT_EQ(memory.most_held(), 90u);
  second.let_go();
  third.let_go();
  ASSERT_TRUE(eventually([&] { return memory.held() == 0; }));

  // More than the shared part is cut to it: it waits until it is alone.
  auto whole = memory.take(500);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bytes(), 100u);
  EXPECT_LE(memory.most_held(), 100u + 20u);
}

TEST(ImageMemory, AClaimThatWaitsPastItsBoundFails) {
  ImageMemory memory(
      {.shared = 100, .small_claim = 10, .small_lane = 20, .wait = std::chrono::milliseconds(0)});
  auto all = memory.take(100);
  ASSERT_TRUE(all);
  auto late = memory.take(50);
  ASSERT_FALSE(late);
  EXPECT_EQ(image_failure_text(late.failure()), image_failure_text(ImageFailure::MemoryBusy(0)));
  EXPECT_EQ(memory.waiting(), 0u);
  // The failed claim left nothing behind: the next one in line is served.
  all = image_words("");
  EXPECT_TRUE(memory.take(100));
}

// What each kind of image claims covers what its decoder holds for pixels at once.
TEST(ImageMemory, EachImageClaimsWhatItsPixelsHold) {
  testdoc::TempDir dir;
  std::vector<testdoc::GifImageSpec> images(3);
  images[0] = {.left = 10, .top = 10, .width = 4, .height = 4, .indices = std::vector<std::uint8_t>(16, 1)};
  images[1] = {.left = 100, .top = 50, .width = 2, .height = 2, .indices = std::vector<std::uint8_t>(4, 2)};
  images[2] = {.left = 20,
               .top = 20,
               .width = 30,
               .height = 10,
               .disposal = 3,
               .indices = std::vector<std::uint8_t>(300, 3)};
  const std::string tiff = dir.file("pages.tiff");
  testdoc::make_tiff(tiff, {{40, 30}, {200, 100}}, 72);
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t bytes;
  };
  auto write = [&dir](const char* name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    testdoc::write_file(path, bytes);
    return path;
  };
  const Case cases[] = {
      // The part all images cover (10, 10 to 102, 52), and the part the last keeps to put back.
      {"gif", write("a.gif", testdoc::make_gif_of(300, 200, images)), 4 * (92 * 42 + 30 * 10)},
      // Decoded, turned, and turned into a surface of its own.
      {"png", write("a.png", testdoc::make_png(300, 200)), 8 * 300 * 200},
      // The largest page, and at most as much again for what libtiff reads on the way.
      {"tiff", tiff, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageMemory memory(
        {.shared = 1'000'000, .small_claim = 0, .small_lane = 0, .wait = std::chrono::minutes(1)});
    auto frames = open_image_frames(c.path, memory);
    ASSERT_TRUE(frames) << image_failure_text(frames.failure());
    const std::uint64_t claimed = (*frames)->claim().bytes();
    if (c.bytes != 0) {
      EXPECT_EQ(claimed, c.bytes);
    } else {
      EXPECT_GE(claimed, 4u * 200 * 100);
      EXPECT_LE(claimed, 8u * 200 * 100);
    }
    EXPECT_EQ(memory.held(), claimed);
    // Drawing every frame needs no more than the claim: each frame's pixels lie inside it.
    for (std::size_t i = 0; i < (*frames)->count(); ++i) {
      auto frame = (*frames)->next();
      ASSERT_TRUE(frame) << image_failure_text(frame.failure());
      if (!frame->pixels) continue;
      cairo_surface_t* s = frame->pixels.get();
      EXPECT_LE(4u * static_cast<std::uint64_t>(cairo_image_surface_get_stride(s) / 4) *
                    static_cast<std::uint64_t>(cairo_image_surface_get_height(s)),
                claimed);
    }
    frames = image_words("");
    EXPECT_EQ(memory.held(), 0u);
  }
}

TEST_F(Render, LargeImagesPrintOneAfterAnotherWhileSmallOnesPassBeside) {
  // Two stills of 4 megapixels claim 32 MB each; with all but 40 MB held, they cannot draw at once.
  ImageMemory& memory = image_memory();
  const std::uint64_t shared = memory.limits().shared;
  auto most = memory.take(shared - 40'000'000);
  auto rest = memory.take(40'000'000);
  ASSERT_TRUE(most && rest);
  const std::string large = file("large.png", testdoc::make_png(2000, 2000));
  const std::string small = file("small.png", testdoc::make_png(20, 20));
  FakeSpooler first;
  FakeSpooler second;
  bool first_printed = false;
  bool second_printed = false;
  std::thread a([&] { first_printed = bool(print_image_with_ticket(first, device, large, ticket)); });
  std::thread b([&] { second_printed = bool(print_image_with_ticket(second, device, large, ticket)); });
  ASSERT_TRUE(eventually([&] { return memory.waiting() == 2; }));
  // Nothing of them is decoded or sent while they wait; a small image prints meanwhile.
  EXPECT_EQ(first.opened.size() + second.opened.size(), 0u);
  EXPECT_EQ(memory.held(), shared);
  ASSERT_TRUE(print_image_with_ticket(spooler, device, small, ticket));
  EXPECT_EQ(pages_of(only_document().bytes, dir).size(), 1u);
  EXPECT_EQ(memory.waiting(), 2u);

  rest = image_words("");
  a.join();
  b.join();
  EXPECT_TRUE(first_printed);
  EXPECT_TRUE(second_printed);
  EXPECT_EQ(pages_of(first.documents.at(0).bytes, dir).size(), 1u);
  EXPECT_EQ(pages_of(second.documents.at(0).bytes, dir).size(), 1u);
  // At most the claims that fit: the two drew one after the other.
  EXPECT_EQ(memory.held(), shared - 40'000'000);
  EXPECT_LE(memory.most_held(), shared + memory.limits().small_lane);
}

}  // namespace
}  // namespace orvanel::printing

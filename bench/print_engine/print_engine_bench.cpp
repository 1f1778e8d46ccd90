// Print engine benchmarks, each in one run:
//   1. a 1-page and a 100-page PDF job (base64 decoding, rendering and submission to a private cupsd's
//      PDF queue), side by side with `lp -d QUEUE file.pdf` on the same file and queue: wall time and
//      peak memory, each job a process of its own;
//   2. 100 base64 PDF jobs on a simulated printer started at once: time to the last answer, peak memory;
//   3. image_base64 jobs on the same queue, side by side with `gdk-pixbuf-thumbnailer` decoding the same
//      file: peak memory against the image's decoded size, for large images, GIFs of 10 and 100 frames,
//      and an image over the pixel limit (a 20000 x 20000 PNG of 1.2 MB).
//
//   4. (--render alone) the PDF drawing itself, to a spooler that discards what it gets: in the renderer
//      process as the agent draws now, against the same drawing in the agent's own process as it was
//      drawn before, and beside pdftocairo -pdf of the same file; then the 12-deep nested forms.
//
//   print_engine_bench [--runs N] [--images] [--render]     (--images, --render: that part alone)
// Jobs run in child processes of this program (--jobs, --burst), so that each one's peak memory is its own;
// the peak is the child's maximum resident set size, the figure /usr/bin/time -v shows.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <cairo-pdf.h>
#include <pdf_engine/pdf_engine.h>
#include <zlib.h>

#include "cups_fixture.hpp"
#include "test_documents.hpp"
#include "lib/print_job.hpp"
#include "printers/cups_spooler.hpp"
#include "printing/handlers.hpp"
#include "printing/pdf_job.hpp"
#include "printing/print_render.hpp"
#include "storage/state_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path) {
  std::string text(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

cairo_status_t to_file(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::ofstream*>(closure)->write(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// An order document: text and a few boxes per A4 page.
void make_order_pdf(const std::string& path, int pages) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(to_file, &out, 595, 842);
  for (int p = 0; p < pages; ++p) {
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int line = 0; line < 60; ++line) {
      cairo_move_to(cr, 40, 60 + line * 12);
      std::string text = "Order 10" + std::to_string(p) + " line " + std::to_string(line) +
                         "  Widget, blue, size M  qty 2  EUR 19.90";
      cairo_show_text(cr, text.c_str());
    }
    cairo_rectangle(cr, 40, 800, 515, 20);
    cairo_stroke(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(s);
}

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
};

// Runs argv as a child with its output silenced; its wall time and peak resident memory.
Sample run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Sample s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  s.peak_kib = usage.ru_maxrss;
  s.status = status;
  return s;
}

double median_seconds(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Sample median(const std::vector<Sample>& samples) {
  std::vector<double> times;
  Sample m;
  for (const auto& s : samples) {
    times.push_back(s.seconds);
    m.peak_kib = std::max(m.peak_kib, s.peak_kib);
    if (m.status == 0) m.status = s.status;
  }
  m.seconds = median_seconds(times);
  return m;
}

long own_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

orvanel::lib::PrintJobRequest request(std::string job_id, std::string content, std::string printer,
                                      std::string kind = "pdf_base64") {
  return {std::move(job_id), "Bench order", std::move(kind), std::move(content), std::move(printer)};
}

// Child mode: runs jobs jobs of the kind one after another in this process (the agent runs them so: it is
// already running when a job arrives); writes the median job time, the peak memory and the number of
// failures to result. A failure's text goes to standard error.
int run_jobs(const std::string& kind, const std::string& base64_file, const std::string& printer, int jobs,
             const std::string& result) {
  const std::string content = read_text(base64_file);
  orvanel::storage::AppStateWrapper state(orvanel::storage::AppState{});
  const auto spooler = orvanel::printers::make_cups_spooler();
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < jobs; ++i) {
    auto start = Clock::now();
    auto r = orvanel::lib::print_raw_job(state, *spooler, request(std::to_string(i), content, printer, kind));
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      ++failed;
    }
  }
  std::ofstream(result) << median_seconds(times) << " " << own_peak_kib() << " " << failed << "\n";
  return failed == 0 ? 0 : 1;
}

// Child mode: jobs pdf_base64 jobs on a simulated printer, all started at once; writes the time to the
// last answer, the peak memory and the number of successes to result.
int run_burst(const std::string& base64_file, int jobs, const std::string& result) {
  const std::string content = read_text(base64_file);
  orvanel::storage::AppStateWrapper state(orvanel::storage::AppState{});
  const auto spooler = orvanel::printers::make_cups_spooler();
  const std::string printer = "Simulated_Bench_" + std::to_string(::getpid());
  std::vector<std::thread> threads;
  std::vector<int> ok(static_cast<std::size_t>(jobs), 0);
  const long before = own_peak_kib();
  auto start = Clock::now();
  for (int i = 0; i < jobs; ++i) {
    threads.emplace_back([&, i] {
      ok[static_cast<std::size_t>(i)] = print_raw_job(state, *spooler, request(std::to_string(i), content, printer)).ok();
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove(orvanel::printing::debug_print_path(printer, "pdf"));
  std::ofstream(result) << seconds << " " << own_peak_kib() << " " << before << " "
                        << std::count(ok.begin(), ok.end(), 1) << "\n";
  return 0;
}

std::vector<double> read_numbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  for (double x = 0; in >> x;) v.push_back(x);
  return v;
}

// A PNG of width x height RGBA pixels, deflated row by row as it is written, so that even an image of
// gigabytes of pixels costs this program one row. pixel(x, y) gives 0xRRGGBBAA.
template <class Pixel>
void write_png(const std::string& path, std::uint32_t width, std::uint32_t height, Pixel pixel) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto be32 = [](std::string& to, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<char>(v >> shift));
  };
  auto chunk = [&](const char* type, const std::string& body) {
    std::string head;
    be32(head, static_cast<std::uint32_t>(body.size()));
    std::string typed = std::string(type, 4) + body;
    std::string tail;
    be32(tail, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    out << head << typed << tail;
  };
  out << "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::vector<unsigned char> row(1 + static_cast<std::size_t>(width) * 4);
  std::vector<unsigned char> packed(1 << 20);
  auto drain = [&](int flush) {
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, flush);
      std::size_t n = packed.size() - z.avail_out;
      if (n > 0) chunk("IDAT", std::string(reinterpret_cast<char*>(packed.data()), n));
    } while (z.avail_out == 0);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    row[0] = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t p = pixel(x, y);
      for (int k = 0; k < 4; ++k) row[1 + x * 4 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(p >> (24 - 8 * k));
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  deflateEnd(&z);
  chunk("IEND", "");
}

// A GIF of frames tiny frames on a width x height screen: every frame prints as a page of the whole
// screen, while the file stays small.
testdoc::Bytes screen_gif(int width, int height, int frames) {
  testdoc::Bytes gif = testdoc::make_gif(2, 2, frames);
  gif[6] = static_cast<std::uint8_t>(width & 0xff);
  gif[7] = static_cast<std::uint8_t>(width >> 8);
  gif[8] = static_cast<std::uint8_t>(height & 0xff);
  gif[9] = static_cast<std::uint8_t>(height >> 8);
  return gif;
}

// 3. One image_base64 job per process against the peer decoding the same file.
void image_jobs(const std::string& folder, const std::string& queue, const std::string& result, int runs) {
  struct Image {
    std::string name;
    std::uint64_t width;
    std::uint64_t height;
    int frames;
    std::string path;
  };
  auto gradient = [](std::uint32_t x, std::uint32_t y) {
    return ((x & 0xff) << 24) | ((y & 0xff) << 16) | (((x ^ y) & 0xff) << 8) | 0xff;
  };
  std::vector<Image> images = {
      {"png 1 x 1 (the baseline)", 1, 1, 1, folder + "/tiny.png"},
      {"png 4000 x 4000", 4000, 4000, 1, folder + "/p16.png"},
      {"png 8000 x 8000", 8000, 8000, 1, folder + "/p64.png"},
      {"gif 2000 x 2000, 10 frames", 2000, 2000, 10, folder + "/g10.gif"},
      {"gif 2000 x 2000, 100 frames", 2000, 2000, 100, folder + "/g100.gif"},
      {"png 20000 x 20000 (refused)", 20000, 20000, 1, folder + "/bomb.png"},
  };
  write_png(images[0].path, 1, 1, gradient);
  write_png(images[1].path, 4000, 4000, gradient);
  write_png(images[2].path, 8000, 8000, gradient);
  testdoc::write_file(images[3].path, screen_gif(2000, 2000, 10));
  testdoc::write_file(images[4].path, screen_gif(2000, 2000, 100));
  write_png(images[5].path, 20000, 20000, [](std::uint32_t, std::uint32_t) { return 0xffffffffu; });

  std::printf("\nimage_base64 job (decoding, rendering, submission) vs gdk-pixbuf-thumbnailer -s 256 FILE; "
              "peak over %d runs\n", runs);
  // What a job's pixels cost: its peak over the baseline job's, per MiB of one decoded frame.
  std::printf("%-30s %9s %10s %10s %12s %10s %9s %9s %9s\n", "image", "file KiB", "frame MiB", "job MiB",
              "(job-base)/frame", "peer MiB", "job/peer", "job s", "peer s");
  double baseline_mib = 0;
  for (const auto& image : images) {
    const std::string b64 = image.path + ".b64";
    std::ofstream(b64, std::ios::binary) << testdoc::base64(testdoc::read_file(image.path));
    std::vector<Sample> job;
    std::vector<Sample> peer;
    int failed = 0;
    for (int r = 0; r < runs; ++r) {
      job.push_back(run_child({"/proc/self/exe", "--jobs", "image_base64", b64, queue, "1", result}));
      auto numbers = read_numbers(result);
      if (numbers.size() < 3 || numbers[2] != 0) ++failed;
      peer.push_back(run_child({"gdk-pixbuf-thumbnailer", "-s", "256", image.path, folder + "/thumb.png"}));
    }
    Sample j = median(job);
    Sample p = median(peer);
    const double frame_mib = static_cast<double>(image.width * image.height * 4) / (1 << 20);
    const double job_mib = static_cast<double>(j.peak_kib) / 1024;
    const double peer_mib = static_cast<double>(p.peak_kib) / 1024;
    if (&image == &images.front()) baseline_mib = job_mib;
    std::printf("%-30s %9ld %10.1f %10.1f %16.2f %10.1f %9.2f %9.3f %9.3f%s\n", image.name.c_str(),
                static_cast<long>(std::filesystem::file_size(image.path) / 1024), frame_mib, job_mib,
                (job_mib - baseline_mib) / frame_mib, peer_mib, job_mib / peer_mib, j.seconds, p.seconds,
                failed > 0 ? "  (the job answered an error)" : "");
  }
}

}  // namespace

// A spooler that takes every document and drops its bytes, so that only the drawing is measured.
class DiscardingSpooler final : public orvanel::printers::Spooler {
 public:
  using Entries = std::vector<orvanel::printers::SpoolerEntry>;
  using Error = orvanel::printers::PrintersError;
  using Done = orvanel::printers::PrintersStatus;
  orvanel::Result<Entries, Error> enumerate() override { return Entries{}; }
  std::optional<std::string> default_printer() override { return std::nullopt; }
  orvanel::Result<std::unique_ptr<orvanel::printers::SpoolerPrinter>, Error> open(std::string_view) override {
    return std::unique_ptr<orvanel::printers::SpoolerPrinter>(std::make_unique<Printer>());
  }
  orvanel::Result<std::vector<orvanel::printers::PrintDevice>, Error> devices() override {
    return std::vector<orvanel::printers::PrintDevice>{{"Discard", nullptr}};
  }
  orvanel::Result<orvanel::printers::PrintTicket, Error> ticket(
      const orvanel::printers::PrintDevice&) override {
    return orvanel::printers::PrintTicket{{}, "iso_a4_210x297mm", {595.28, 841.89}};
  }

 private:
  struct Printer final : orvanel::printers::SpoolerPrinter {
    orvanel::Result<std::uint32_t, Error> start_doc(std::string_view, std::string_view,
                                                    const orvanel::printers::JobOptions&) override {
      return 1U;
    }
    Done start_page() override { return {}; }
    Done write(std::span<const std::uint8_t>) override { return {}; }
    Done end_page() override { return {}; }
    Done end_doc() override { return {}; }
  };
};

// The drawing as the agent did it before the renderer: in its own process, under the engine's lock.
bool draw_in_process(orvanel::printers::Spooler& spooler, const std::string& file,
                     const orvanel::printers::PrintTicket& ticket) {
  orvanel_pdf_lock();
  orvanel_pdf_document* doc = orvanel_pdf_open(file.c_str(), nullptr);
  bool ok = doc != nullptr;
  orvanel::printing::PdfJob job;
  ok = ok && job.open(spooler, "Discard") && job.start("bench.pdf", ticket, ticket.paper.width, ticket.paper.height);
  for (int i = 0; ok && i < orvanel_pdf_page_count(doc); ++i) {
    double w = 0, h = 0;
    orvanel_pdf_page_size(doc, i, &w, &h);
    cairo_t* cr = cairo_create(job.surface());
    const double scale = std::min(ticket.paper.width / w, ticket.paper.height / h);
    cairo_translate(cr, (ticket.paper.width - w * scale) / 2, (ticket.paper.height - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    ok = orvanel_pdf_render_page(doc, i, cr) == ORVANEL_PDF_ERR_SUCCESS && job.show_page(cr);
    cairo_destroy(cr);
  }
  ok = ok && job.finish_surface();
  if (doc != nullptr) orvanel_pdf_close(doc);
  orvanel_pdf_unlock();
  return ok && job.end_document();
}

// Child mode: draws the file once, in this process ("agent") or in the renderer ("renderer"); writes the
// time and the outcome to result.
int render_one(const std::string& where, const std::string& file, const std::string& result) {
  DiscardingSpooler spooler;
  const auto ticket = *spooler.ticket({"Discard", nullptr});
  auto start = Clock::now();
  std::string outcome = "ok";
  if (where == "agent") {
    if (!draw_in_process(spooler, file, ticket)) outcome = "failed";
  } else if (auto printed = orvanel::printing::print_pdf_with_ticket(spooler, {"Discard", nullptr}, file, ticket);
             !printed) {
    outcome = orvanel::printing::rendering(printed.failure());
  }
  std::ofstream(result) << std::chrono::duration<double>(Clock::now() - start).count() << " " << outcome << "\n";
  return 0;
}

std::pair<double, std::string> read_outcome(const std::string& path) {
  std::ifstream in(path);
  double seconds = 0;
  std::string outcome;
  in >> seconds >> outcome;
  return {seconds, outcome};
}

void render_jobs(const std::string& folder, const std::string& result, int runs) {
  std::printf("PDF drawing to a discarding spooler: in the renderer vs in the agent's process (as before) vs "
              "pdftocairo -pdf; A4 text pages; median of %d, interleaved; peak: the process with its children\n",
              runs);
  std::printf("%-6s %-26s %10s %12s %12s\n", "pages", "", "seconds", "vs before", "peak KiB");
  for (int pages : {1, 100}) {
    const std::string pdf = folder + "/order-" + std::to_string(pages) + ".pdf";
    make_order_pdf(pdf, pages);
    std::vector<Sample> renderer, agent, peer;
    std::vector<double> renderer_job, agent_job;
    for (int r = 0; r < runs; ++r) {
      renderer.push_back(run_child({"/proc/self/exe", "--render-one", "renderer", pdf, result}));
      renderer_job.push_back(read_outcome(result).first);
      agent.push_back(run_child({"/proc/self/exe", "--render-one", "agent", pdf, result}));
      agent_job.push_back(read_outcome(result).first);
      peer.push_back(run_child({"pdftocairo", "-pdf", pdf, folder + "/peer.pdf"}));
    }
    const double before = median_seconds(agent_job);
    const double after = median_seconds(renderer_job);
    std::printf("%-6d %-26s %10.4f %12.2f %12ld\n", pages, "in the renderer (now)", after, after / before,
                median(renderer).peak_kib);
    std::printf("%-6s %-26s %10.4f %12.2f %12ld\n", "", "in the agent (before)", before, 1.0, median(agent).peak_kib);
    const double peer_seconds = median(peer).seconds;
    std::printf("%-6s %-26s %10.4f %12.2f %12ld\n", "", "pdftocairo -pdf (process)", peer_seconds,
                peer_seconds / before, median(peer).peak_kib);
  }
  // The document built to exhaust the renderer, once: the renderer stops it at its limits; drawn in the
  // agent's process as before, a depth of 10 already shows the growth (each level costs four times more).
  std::printf("\nForms nested N deep, each drawing the next four times (one run each)\n");
  for (auto [depth, where] : {std::pair{12, "renderer"}, std::pair{10, "agent"}}) {
    const std::string pdf = folder + "/nested-" + std::to_string(depth) + ".pdf";
    testdoc::write_file(pdf, testdoc::make_nested_forms_pdf(depth));
    Sample s = run_child({"/proc/self/exe", "--render-one", where, pdf, result});
    auto [seconds, outcome] = read_outcome(result);
    std::printf("depth %d in the %s: %.1f s, %s, peak %ld KiB\n", depth, where, seconds, outcome.c_str(), s.peak_kib);
  }
}

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--render-one") == 0) return render_one(argv[2], argv[3], argv[4]);
  if (argc == 7 && std::strcmp(argv[1], "--jobs") == 0) {
    return run_jobs(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6]);
  }
  if (argc == 5 && std::strcmp(argv[1], "--burst") == 0) return run_burst(argv[2], std::atoi(argv[3]), argv[4]);
  int runs = 5;
  bool images_only = false;
  bool render_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--images") == 0) images_only = true;
    if (std::strcmp(argv[i], "--render") == 0) render_only = true;
  }

  char folder_template[] = "/tmp/orvanel-bench-XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  const std::string result = folder + "/result.txt";
  if (render_only) {
    render_jobs(folder, result, runs);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
  }
  auto cups = orvanel::testing::CupsFixture::start();
  if (!cups.ok()) {
    std::fprintf(stderr, "private cupsd: %s\n", cups.error().c_str());
    return 1;
  }
  auto& server = **cups;
  const std::string queue = "Bench";
  if (auto added = server.add_ppd_queue(queue, orvanel::testing::CupsFixture::pdf_passthrough_ppd("A4")); !added) {
    std::fprintf(stderr, "queue: %s\n", added.error().c_str());
    return 1;
  }
  // The children keep their state and temporary files in the bench's own folder (set after the server
  // started, whose folder must stay where its backends can reach it).
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  ::setenv("TMPDIR", folder.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanel-bench", 1);

  if (images_only) {
    image_jobs(folder, queue, result, runs);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
  }
  std::printf("PDF job (base64 decoding, rendering, submission) vs lp -d %s FILE; A4 text pages; median of %d\n",
              queue.c_str(), runs);
  std::printf("%-6s %-22s %10s %10s %12s\n", "pages", "", "seconds", "vs lp", "peak KiB");
  std::string burst_input;
  for (int pages : {1, 100}) {
    const std::string pdf = folder + "/order-" + std::to_string(pages) + ".pdf";
    make_order_pdf(pdf, pages);
    const std::string b64 = pdf + ".b64";
    std::ofstream(b64, std::ios::binary) << testdoc::base64(testdoc::read_file(pdf));
    if (pages == 1) burst_input = b64;
    std::vector<Sample> process;
    std::vector<Sample> lp;
    for (int r = 0; r < runs; ++r) {
      process.push_back(run_child({"/proc/self/exe", "--jobs", "pdf_base64", b64, queue, "1", result}));
      lp.push_back(run_child({"lp", "-d", queue, pdf}));
    }
    // One process, the first job warming it up as the agent's start-up would.
    Sample warm =
        run_child({"/proc/self/exe", "--jobs", "pdf_base64", b64, queue, std::to_string(runs + 1), result});
    auto in_process = read_numbers(result);
    Sample p = median(process);
    Sample l = median(lp);
    if (p.status != 0 || l.status != 0 || warm.status != 0) {
      std::printf("(a run failed: orvanel %d/%d, lp %d)\n", p.status, warm.status, l.status);
    }
    const double job_seconds = in_process.empty() ? 0 : in_process[0];
    std::printf("%-6d %-22s %10.4f %10.2f %12ld\n", pages, "job in a running agent", job_seconds,
                job_seconds / l.seconds, in_process.size() > 1 ? static_cast<long>(in_process[1]) : 0L);
    std::printf("%-6s %-22s %10.4f %10.2f %12ld\n", "", "job in its own process", p.seconds, p.seconds / l.seconds,
                p.peak_kib);
    std::printf("%-6s %-22s %10.4f %10.2f %12ld\n", "", "lp", l.seconds, 1.0, l.peak_kib);
  }

  std::printf("\n100 base64 PDF jobs (1 page) on a simulated printer, started at once\n");
  run_child({"/proc/self/exe", "--burst", burst_input, "100", result});
  auto burst = read_numbers(result);
  if (burst.size() == 4) {
    std::printf("last answer after %.4f s; %d of 100 succeeded; peak %ld KiB (%ld KiB before the jobs)\n", burst[0],
                static_cast<int>(burst[3]), static_cast<long>(burst[1]), static_cast<long>(burst[2]));
  }
  image_jobs(folder, queue, result, runs);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

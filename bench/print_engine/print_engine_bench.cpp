// Print engine benchmarks, each in one run:
//   1. a 1-page and a 100-page PDF job (base64 decoding, rendering and submission to a private cupsd's
//      PDF queue), side by side with `lp -d QUEUE file.pdf` on the same file and queue: wall time and
//      peak memory, each job a process of its own;
//   2. 100 base64 PDF jobs on a simulated printer started at once: time to the last answer, peak memory.
//
//   print_engine_bench [--runs N]
// Jobs run in child processes of this program (--jobs, --burst), so that each one's peak memory is its own.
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

#include "cups_fixture.hpp"
#include "lib/print_job.hpp"
#include "printing/handlers.hpp"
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

std::string base64(const std::string& data) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (data.size() - i == 1) {
    std::uint32_t v = at(i) << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (data.size() - i == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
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

orvanel::lib::PrintJobRequest request(std::string job_id, std::string content, std::string printer) {
  return {std::move(job_id), "Bench order", "pdf_base64", std::move(content), std::move(printer)};
}

// Child mode: runs jobs pdf_base64 jobs one after another in this process (the agent runs them so: it is
// already running when a job arrives); writes the median job time and the peak memory to result.
int run_jobs(const std::string& base64_file, const std::string& printer, int jobs, const std::string& result) {
  const std::string content = read_text(base64_file);
  orvanel::storage::AppStateWrapper state(orvanel::storage::AppState{});
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < jobs; ++i) {
    auto start = Clock::now();
    auto r = orvanel::lib::print_raw_job(state, request(std::to_string(i), content, printer));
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
  const std::string printer = "Simulated_Bench_" + std::to_string(::getpid());
  std::vector<std::thread> threads;
  std::vector<int> ok(static_cast<std::size_t>(jobs), 0);
  const long before = own_peak_kib();
  auto start = Clock::now();
  for (int i = 0; i < jobs; ++i) {
    threads.emplace_back([&, i] {
      ok[static_cast<std::size_t>(i)] = print_raw_job(state, request(std::to_string(i), content, printer)).ok();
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--jobs") == 0) return run_jobs(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
  if (argc == 5 && std::strcmp(argv[1], "--burst") == 0) return run_burst(argv[2], std::atoi(argv[3]), argv[4]);
  int runs = 5;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

  char folder_template[] = "/tmp/orvanel-bench-XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  const std::string result = folder + "/result.txt";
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

  std::printf("PDF job (base64 decoding, rendering, submission) vs lp -d %s FILE; A4 text pages; median of %d\n",
              queue.c_str(), runs);
  std::printf("%-6s %-22s %10s %10s %12s\n", "pages", "", "seconds", "vs lp", "peak KiB");
  std::string burst_input;
  for (int pages : {1, 100}) {
    const std::string pdf = folder + "/order-" + std::to_string(pages) + ".pdf";
    make_order_pdf(pdf, pages);
    const std::string b64 = pdf + ".b64";
    std::ofstream(b64, std::ios::binary) << base64(read_text(pdf));
    if (pages == 1) burst_input = b64;
    std::vector<Sample> process;
    std::vector<Sample> lp;
    for (int r = 0; r < runs; ++r) {
      process.push_back(run_child({"/proc/self/exe", "--jobs", b64, queue, "1", result}));
      lp.push_back(run_child({"lp", "-d", queue, pdf}));
    }
    // One process, the first job warming it up as the agent's start-up would.
    Sample warm = run_child({"/proc/self/exe", "--jobs", b64, queue, std::to_string(runs + 1), result});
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
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

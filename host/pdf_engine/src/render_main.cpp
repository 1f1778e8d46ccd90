// The renderer: one document's pages, each scaled to fit the paper and centred, drawn into one PDF that
// goes out on standard output in records (render_records.h). It runs as a process of its own under the
// limits the agent gives it, so that whatever a document holds, only this process pays for it.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo-pdf.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "pdf_engine/pdf_engine.h"
#include "pdf_engine/render_records.h"

namespace {

bool write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send(std::uint32_t type, const void* payload, std::size_t length) {
  const orvanel_render_header header{type, static_cast<std::uint32_t>(length)};
  return write_all(&header, sizeof header) && (length == 0 || write_all(payload, length));
}

// The agent stops reading only when it has given the job up: nothing is left to do then.
[[noreturn]] void lost() { ::_exit(3); }

void send_int(std::uint32_t type, std::int32_t value) {
  if (!send(type, &value, sizeof value)) lost();
}

[[noreturn]] void fail(std::uint32_t failure, std::uint32_t value) {
  const std::uint32_t payload[2] = {failure, value};
  send(ORVANEL_RENDER_ERROR, payload, sizeof payload);
  ::_exit(1);
}

// The output as cairo writes it. Until the first page is drawn it is held back, so that a document that
// fails on its first page never reaches the spooler; after that it goes out in records as it comes.
struct Output {
  std::vector<unsigned char> pending;
  bool started = false;

  void flush() {
    for (std::size_t at = 0; at < pending.size(); at += ORVANEL_RENDER_MAX_DATA) {
      const std::size_t n = std::min<std::size_t>(ORVANEL_RENDER_MAX_DATA, pending.size() - at);
      if (!send(ORVANEL_RENDER_DATA, pending.data() + at, n)) lost();
    }
    pending.clear();
  }

  static cairo_status_t on_write(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Output*>(closure);
    out->pending.insert(out->pending.end(), data, data + length);
    if (out->started && out->pending.size() >= ORVANEL_RENDER_MAX_DATA) out->flush();
    return CAIRO_STATUS_SUCCESS;
  }
};

template <class T>
bool parse(const char* text, T& value) {
  std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

struct PageSize {
  double width;
  double height;
};

// Scales the page by `scale`, centres it on the paper, and clips to the page.
void place_page(cairo_t* cr, const PageSize& paper, const PageSize& page, double scale) {
  cairo_translate(cr, (paper.width - page.width * scale) / 2, (paper.height - page.height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, 0, 0, page.width, page.height);
  cairo_clip(cr);
}

// Pages up to this magnification are drawn at their fitted scale at once, as almost every page is.
constexpr double PLAIN_FIT = 16;

// Whether the page draws at the scale, tried on a scratch surface that shows the page's corner at that
// scale (what fails there fails on the paper). A failed try leaves the font rasteriser failing for the rest
// of the process, so each try runs in a copy of this process: this program has one thread, which makes
// fork() safe here. The copy adds no memory beyond this process's limit, which it inherits while this one
// waits, and it dies with this one.
bool draws_at(orvanel_pdf_document* doc, int index, const PageSize& page, double scale) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(STDOUT_FILENO);  // the records are this process's parent's alone
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 64);
    cairo_t* cr = cairo_create(scratch);
    place_page(cr, PageSize{page.width * scale, page.height * scale}, page, scale);
    ::_exit(orvanel_pdf_render_page(doc, index, cr) == ORVANEL_PDF_ERR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The scale a page is drawn at: the one that fits it to the paper, keeping its proportions. A page much
// smaller than the paper (a MediaBox of a hundredth of a point) is magnified so far that its text outgrows
// what the font rasteriser sizes: FreeType refuses more than 65535 pixels per em, and cairo's context then
// fails for good. Such a page is drawn at the largest of the fitted scale, a half, a quarter... of it at
// which it draws, still centred.
double drawing_scale(orvanel_pdf_document* doc, int index, const PageSize& paper, const PageSize& page) {
  double scale = std::min(paper.width / page.width, paper.height / page.height);
  while (scale > PLAIN_FIT && !draws_at(doc, index, page, scale)) scale /= 2;
  return scale;
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  if (::setrlimit(resource, &value) != 0) fail(ORVANEL_RENDER_FAIL_USAGE, 0);
}

}  // namespace

int main(int argc, char** argv) {
  PageSize paper{};
  std::uint64_t address_space = 0;
  unsigned cpu_seconds = 0;
  if (argc != 6 || !parse(argv[2], paper.width) || !parse(argv[3], paper.height) ||
      !parse(argv[4], address_space) || !parse(argv[5], cpu_seconds) || !(paper.width > 0 && paper.height > 0) ||
      address_space == 0 || cpu_seconds == 0) {
    fail(ORVANEL_RENDER_FAIL_USAGE, 0);
  }
  // The limits hold before the document is opened. The kernel ends the process at the CPU limit; a core
  // file of a document's crash would only fill the disk. The agent's death ends the render too.
  limit(RLIMIT_AS, address_space, address_space);
  limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);
  limit(RLIMIT_CORE, 0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) lost();

  orvanel_pdf_lock();  // alone in this process, but the engine asks for it
  unsigned code = ORVANEL_PDF_ERR_UNKNOWN;
  orvanel_pdf_document* doc = orvanel_pdf_open(argv[1], &code);
  if (doc == nullptr) fail(ORVANEL_RENDER_FAIL_LOAD, code);

  // A document without pages has no first page to draw: it fails rather than come out as a blank sheet.
  const int count = orvanel_pdf_page_count(doc);
  if (count <= 0) fail(ORVANEL_RENDER_FAIL_PAGE, 0);
  std::vector<PageSize> pages(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& size = pages[static_cast<std::size_t>(i)];
    if (orvanel_pdf_page_size(doc, i, &size.width, &size.height) != ORVANEL_PDF_ERR_SUCCESS ||
        !(size.width > 0 && size.height > 0)) {
      fail(ORVANEL_RENDER_FAIL_PAGE, static_cast<std::uint32_t>(i));
    }
  }

  Output out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&Output::on_write, &out, paper.width, paper.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) fail(ORVANEL_RENDER_FAIL_PAGE, 0);
  for (int i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    cairo_t* cr = cairo_create(surface);
    place_page(cr, paper, pages[index], drawing_scale(doc, i, paper, pages[index]));
    const unsigned rendered = orvanel_pdf_render_page(doc, i, cr);
    const cairo_status_t drawn = cairo_status(cr);
    if (rendered == ORVANEL_PDF_ERR_PAGE || drawn == CAIRO_STATUS_NO_MEMORY) fail(ORVANEL_RENDER_FAIL_PAGE, index);
    if (rendered != ORVANEL_PDF_ERR_SUCCESS) fail(ORVANEL_RENDER_FAIL_DRAW, index);
    cairo_show_page(cr);
    const cairo_status_t shown = cairo_status(cr);
    cairo_destroy(cr);
    if (shown == CAIRO_STATUS_NO_MEMORY) fail(ORVANEL_RENDER_FAIL_PAGE, index);
    if (shown != CAIRO_STATUS_SUCCESS || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      fail(ORVANEL_RENDER_FAIL_DRAW, index);
    }
    if (!out.started) {
      send_int(ORVANEL_RENDER_BEGIN, count);
      out.started = true;
    }
    out.flush();
    send_int(ORVANEL_RENDER_PAGE_END, i);
  }
  cairo_surface_finish(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) fail(ORVANEL_RENDER_FAIL_FINISH, 0);
  out.flush();
  if (!send(ORVANEL_RENDER_DONE, nullptr, 0)) lost();
  // The process ends here; what the engine and cairo hold goes with it.
  ::_exit(0);
}

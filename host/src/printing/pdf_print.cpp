// Printing a PDF file: every page scaled to fit the ticket's paper and centred. The renderer draws them in
// a process of its own under the job's limits (render_records.h), one render at a time under the engine's
// lock; the agent feeds its pages to the spooler as they come and ends it when a limit passes.
#include <pdf_engine/pdf_engine.h>
#include <pdf_engine/render_records.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/files.hpp"
#include "printing/pdf_job.hpp"
#include "printing/pdf_renderer.hpp"
#include "printing/print_render.hpp"

namespace orvanel::printing {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ChildProcess;

struct EngineLock {
  void lock() { orvanel_pdf_lock(); }
  void unlock() { orvanel_pdf_unlock(); }
};

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The renderer's records, read within what is left of the job's time.
class Records {
 public:
  Records(ChildProcess& child, std::chrono::milliseconds budget) : child_(child), left_(budget) {}

  // The next record's type and payload; none when the stream ended, broke, or the time ran out (the
  // renderer is ended then).
  std::optional<std::uint32_t> next() {
    orvanel_render_header header{};
    if (!read_exact(reinterpret_cast<std::uint8_t*>(&header), sizeof header) || !fits(header)) return stop();
    payload_.resize(header.length);
    if (!read_exact(payload_.data(), payload_.size())) return stop();
    return header.type;
  }
  std::span<const std::uint8_t> payload() const { return payload_; }
  std::uint32_t word(std::size_t index) const {
    std::uint32_t value = 0;
    std::memcpy(&value, payload_.data() + index * sizeof value, sizeof value);
    return value;
  }

 private:
  static bool fits(const orvanel_render_header& h) {
    switch (h.type) {
      case ORVANEL_RENDER_BEGIN:
      case ORVANEL_RENDER_PAGE_END: return h.length == 4;
      case ORVANEL_RENDER_DATA: return h.length > 0 && h.length <= ORVANEL_RENDER_MAX_DATA;
      case ORVANEL_RENDER_DONE: return h.length == 0;
      case ORVANEL_RENDER_ERROR: return h.length == 8;
      default: return false;
    }
  }

  bool read_exact(std::uint8_t* into, std::size_t size) {
    while (size > 0) {
      if (left_.count() <= 0) return false;
      const auto start = Clock::now();
      std::size_t got = 0;
      auto read = child_.read_some({into, size}, left_, &got);
      left_ -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (read != ChildProcess::Read::Data) return false;
      into += got;
      size -= got;
    }
    return true;
  }

  std::optional<std::uint32_t> stop() {
    child_.kill();
    return std::nullopt;
  }

  ChildProcess& child_;
  std::chrono::milliseconds left_;
  std::vector<std::uint8_t> payload_;
};

PdfPrintFailure renderer_failure(std::uint32_t failure, std::uint32_t value, int page) {
  switch (failure) {
    case ORVANEL_RENDER_FAIL_LOAD: return PdfPrintFailure::PdfiumLoadFailed(value);
    case ORVANEL_RENDER_FAIL_PAGE: return PdfPrintFailure::EmfCreateFailed(static_cast<int>(value));
    case ORVANEL_RENDER_FAIL_DRAW: return PdfPrintFailure::EmfPlaybackFailed(static_cast<int>(value));
    case ORVANEL_RENDER_FAIL_FINISH: return PdfPrintFailure::EndDocFailed(-1);
    case ORVANEL_RENDER_FAIL_USAGE: return PdfPrintFailure::PdfiumLoadFailed(ORVANEL_PDF_ERR_UNKNOWN);
    default: return PdfPrintFailure::EmfCreateFailed(page);
  }
}

}  // namespace

std::string document_name(const std::string& file) {
  auto slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

Result<void, PdfPrintFailure> print_pdf_with_ticket(printers::Spooler& spooler, const PrintDevice& device,
                                                     const std::string& file, const PrintTicket& ticket) {
  return print_pdf_with_limits(spooler, device, file, ticket, RenderLimits{});
}

Result<void, PdfPrintFailure> print_pdf_with_limits(printers::Spooler& spooler, const PrintDevice& device,
                                                     const std::string& file, const PrintTicket& ticket,
                                                     const RenderLimits& limits) {
  // The file must be there and readable; it is closed again at once.
  if (auto readable = platform::open_for_reading(file); !readable) {
    return PdfPrintFailure::FileIOError(readable.failure().code);
  }
  if (!(ticket.paper.width > 0 && ticket.paper.height > 0)) {
    return PdfPrintFailure::PrintTicketError(TicketConversionFailure::FailedToCorrectDevMode);
  }
  // Without the renderer the engine cannot load any document.
  auto renderer = find_pdf_renderer();
  if (!renderer) return PdfPrintFailure::PdfiumLoadFailed(ORVANEL_PDF_ERR_UNKNOWN);

  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.time).count();
  const std::vector<std::string> args = {*renderer,
                                         file,
                                         number(ticket.paper.width),
                                         number(ticket.paper.height),
                                         std::to_string(limits.address_space),
                                         std::to_string(std::max<long long>(1, seconds) + 1)};

  // One render at a time: the lock is held until the renderer has ended, so that renders never add up.
  // The job is declared after the lock and the renderer after the job: the renderer is ended first, the
  // unfinished document is cancelled next, then the engine is free.
  EngineLock engine;
  std::unique_lock<EngineLock> hold(engine);
  PdfJob job;
  auto spawned = ChildProcess::spawn(*renderer, args);
  if (!spawned) return PdfPrintFailure::PdfiumLoadFailed(ORVANEL_PDF_ERR_UNKNOWN);
  ChildProcess child = std::move(spawned.value());

  // The page being drawn: the one a renderer that dies or runs out of time stopped at.
  int page = 0;
  int count = -1;  // known at BEGIN, which comes only once every page is checked and the first one drawn
  Records records(child, limits.time);
  for (;;) {
    auto type = records.next();
    if (!type) return PdfPrintFailure::EmfCreateFailed(page);
    const bool begun = count >= 0;
    switch (*type) {
      case ORVANEL_RENDER_ERROR:
        child.kill();
        return renderer_failure(records.word(0), records.word(1), page);
      case ORVANEL_RENDER_BEGIN:
        if (begun || static_cast<int>(records.word(0)) <= 0) break;
        count = static_cast<int>(records.word(0));
        if (!job.open(spooler, device.name)) return PdfPrintFailure::FailedToOpenPrinter();
        if (!job.start(document_name(file), ticket)) return PdfPrintFailure::StartDocFailed(-1);
        continue;
      case ORVANEL_RENDER_DATA:
        if (!begun) break;
        (void)job.write(records.payload());  // a failed write shows at the page's end
        continue;
      case ORVANEL_RENDER_PAGE_END:
        if (!begun || static_cast<int>(records.word(0)) != page || page >= count) break;
        if (!job.end_page()) return PdfPrintFailure::EndPageFailed(page, -1);
        ++page;
        continue;
      case ORVANEL_RENDER_DONE:
        if (!begun || page != count) break;
        // The renderer has nothing more to say; it ends by itself at once, else it is ended.
        (void)child.finish(std::chrono::seconds(1));
        hold.unlock();
        if (!job.end_document()) return PdfPrintFailure::EndDocFailed(-1);
        return {};
      default: break;
    }
    // A record out of its order: the renderer is not the one this agent ships.
    child.kill();
    return PdfPrintFailure::EmfCreateFailed(page);
  }
}

}  // namespace orvanel::printing

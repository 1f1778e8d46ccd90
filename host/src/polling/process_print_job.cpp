#include "polling/process_print_job.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "polling/base64.hpp"
#include "polling/download.hpp"
#include "polling/temp_files.hpp"
#include "printing/handlers.hpp"
#include "printing/progress.hpp"

namespace orvanel::polling {
namespace {

enum class Content { Pdf, Image, Raw };

struct Kind {
  const char* name;
  bool download;
  Content content;
  const char* progress;  // the content follows for a download
  const char* decode_failure;
};

constexpr Kind KINDS[] = {
    {"pdf_uri", true, Content::Pdf, "📥 WS Job: Downloading PDF from: ", nullptr},
    {"image_uri", true, Content::Image, "📥 WS Job: Downloading image from: ", nullptr},
    {"pdf_base64", false, Content::Pdf, "📥 WS Job: Decoding base64 PDF", "Failed to decode base64 print data: "},
    {"image_base64", false, Content::Image, "📥 WS Job: Decoding base64 image",
     "Failed to decode base64 image data: "},
    {"raw_base64", false, Content::Raw, "📥 WS Job: Decoding base64 raw payload",
     "Failed to decode base64 raw data: "},
};

// Writes the bytes to this run's temporary file, hands the file to the handler and deletes it after.
Status print_through_file(const JobContent& job, const std::string& printer, Content content,
                          std::vector<std::uint8_t> bytes) {
  bool pdf = content == Content::Pdf;
  auto file =
      TempJobFile::write(job.job_id, printer, pdf ? "pdf" : printing::detect_image_extension(bytes), bytes);
  std::vector<std::uint8_t>().swap(bytes);  // the file holds them now
  if (!file)
    return fail(std::string(pdf ? "Failed to write temp PDF file: " : "Failed to write temp image file: ") +
                file.error());
  const std::string& path = (*file)->path();
  // The file goes with its object, whatever the handler answered; a failed deletion is not reported.
  return pdf ? printing::print_pdf_file(printer, path) : printing::print_image_file(printer, path);
}

Status run(const JobContent& job, const std::string& printer) {
  const Kind* kind = nullptr;
  for (const auto& k : KINDS) {
    if (job.content_type == k.name) kind = &k;
  }
  if (kind == nullptr) return printing::print_html_job(printer, std::string(job.content));

  std::vector<std::uint8_t> bytes;
  if (kind->download) {
    printing::progress_line(std::string(kind->progress).append(job.content));
    auto body = download_content(std::string(job.content), kind->content == Content::Pdf ? "PDF" : "image");
    if (!body) return body.failure();
    bytes = std::move(body.value());
  } else {
    printing::progress_line(kind->progress);
    auto decoded = base64_decode(trim_unicode_whitespace(job.content));
    if (!decoded) return fail(kind->decode_failure + decoded.error());
    bytes = std::move(decoded.value());
  }
  if (kind->content == Content::Raw) return printing::print_raw_data(printer, bytes);
  return print_through_file(job, printer, kind->content, std::move(bytes));
}

}  // namespace

storage::PrintLog process_print_job(storage::AppStateWrapper& state, const JobContent& job,
                                    const std::string& printer) {
  storage::PrintLog entry;
  entry.order_id = 0;
  entry.order_number = std::string(job.title);
  entry.printed_at = platform::local_timestamp();  // before any download, so a slow one shows its start
  entry.printer_name = printer;
  Status outcome = run(job, printer);
  if (outcome) {
    entry.status = "success";
    entry.message = "Job '" + entry.order_number + "' printed successfully on " + printer;
  } else {
    entry.status = "error";
    entry.message = "Job '" + entry.order_number + "' failed on " + printer + ": " + outcome.error();
  }
  // A poisoned lock skips the entry and the save; the job's answer still carries the entry.
  auto appended = state.with_state([&](storage::AppState& s) { storage::append_print_log(s.print_logs, entry); });
  if (appended) (void)storage::save_state(state);
  return entry;
}

}  // namespace orvanel::polling

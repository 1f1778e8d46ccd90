// One print job on one printer, from its content to its print-log entry.
#include "polling/process_print_job.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "polling/base64.hpp"
#include "polling/download.hpp"
#include "polling/temp_files.hpp"
#include "printing/handlers.hpp"
#include "printing/print_failures.hpp"
#include "printing/progress.hpp"

namespace orvanel::polling {
namespace {

enum class Content { Pdf, Image, Raw };

using printing::PrintFailureKind;
using printing::PrintStatus;
using printing::print_failure;

struct Kind {
  const char* name;
  bool download;
  Content content;
  const char* progress;  // the content follows for a download
  PrintFailureKind decode_failure;
};

constexpr Kind KINDS[] = {
    {"pdf_uri", true, Content::Pdf, "📥 WS Job: Downloading PDF from: ", PrintFailureKind::DecodePdf},
    {"image_uri", true, Content::Image, "📥 WS Job: Downloading image from: ", PrintFailureKind::DecodeImage},
    {"pdf_base64", false, Content::Pdf, "📥 WS Job: Decoding base64 PDF", PrintFailureKind::DecodePdf},
    {"image_base64", false, Content::Image, "📥 WS Job: Decoding base64 image", PrintFailureKind::DecodeImage},
    {"raw_base64", false, Content::Raw, "📥 WS Job: Decoding base64 raw payload", PrintFailureKind::DecodeRaw},
};

// The content's bytes: a buffer of their own (downloaded, or decoded for a run that may not spend the text),
// or the spent text they were decoded over.
class JobBytes {
 public:
  explicit JobBytes(std::vector<std::uint8_t> own) : own_(std::move(own)), view_(own_) {}
  JobBytes(std::string& spent, std::span<const std::uint8_t> view) : spent_(&spent), view_(view) {}
  JobBytes(JobBytes&&) = default;  // a vector's move keeps its buffer, so the view stays good
  JobBytes(const JobBytes&) = delete;

  std::span<const std::uint8_t> view() const { return view_; }
  void release() {
    std::vector<std::uint8_t>().swap(own_);
    if (spent_ != nullptr) std::string().swap(*spent_);
    view_ = {};
  }

 private:
  std::vector<std::uint8_t> own_;
  std::string* spent_ = nullptr;
  std::span<const std::uint8_t> view_;
};

Result<JobBytes, Base64Failure> decode(const JobContent& job) {
  std::string_view text = trim_unicode_whitespace(job.content);
  if (job.spendable == nullptr) {
    auto decoded = base64_decode(text);
    if (!decoded) return decoded.failure();
    return JobBytes(std::move(decoded.value()));
  }
  auto decoded = base64_decode_in_place(*job.spendable, static_cast<std::size_t>(text.data() - job.spendable->data()),
                                        text.size());
  if (!decoded) return decoded.failure();
  return JobBytes(*job.spendable, *decoded);
}

// Hands the temporary file to the handler for its kind; the caller's file object deletes it after.
PrintStatus print_file(printers::Spooler& spooler, const std::string& printer, Content content, const std::string& path) {
  return content == Content::Pdf ? printing::print_pdf_file(spooler, printer, path)
                                 : printing::print_image_file(spooler, printer, path);
}

PrintFailureKind write_failure(Content content) {
  return content == Content::Pdf ? PrintFailureKind::WriteTempPdf : PrintFailureKind::WriteTempImage;
}

std::string extension_of(Content content, std::span<const std::uint8_t> head) {
  return content == Content::Pdf ? "pdf" : printing::detect_image_extension(head);
}

// Writes the bytes to this run's temporary file, hands the file to the handler and deletes it after.
PrintStatus print_through_file(printers::Spooler& spooler, const JobContent& job, const std::string& printer, Content content,
                          JobBytes bytes) {
  auto file = TempJobFile::write(job.job_id, printer, extension_of(content, bytes.view()), bytes.view());
  bytes.release();  // the file holds them now
  if (!file) return print_failure(write_failure(content), file.failure());
  // The file goes with its object, whatever the handler answered; a failed deletion is not reported.
  return print_file(spooler, printer, content, (*file)->path());
}

// The body goes into this run's temporary file as it arrives, so a download of any size holds no more than
// a piece of it in memory.
PrintStatus download_and_print(printers::Spooler& spooler, const JobContent& job, const std::string& printer,
                               Content content) {
  const DownloadTarget target{job.job_id, printer,
                              [content](std::span<const std::uint8_t> head) { return extension_of(content, head); }};
  auto file = download_to_file(std::string(job.content), content == Content::Pdf ? Fetched::Pdf : Fetched::Image,
                               target);
  if (!file) return file.failure();
  return print_file(spooler, printer, content, (*file)->path());
}

PrintStatus run(printers::Spooler& spooler, const JobContent& job, const std::string& printer) {
  const Kind* kind = nullptr;
  for (const auto& k : KINDS) {
    if (job.content_type == k.name) kind = &k;
  }
  if (kind == nullptr) return printing::print_html_job(printer, std::string(job.content));

  if (kind->download) {
    printing::progress_line(std::string(kind->progress).append(job.content));
    return download_and_print(spooler, job, printer, kind->content);
  }
  printing::progress_line(kind->progress);
  auto decoded = decode(job);
  if (!decoded) return print_failure(kind->decode_failure, decoded.failure());
  if (kind->content == Content::Raw) {
    PrintStatus printed = printing::print_raw_data(spooler, printer, decoded->view());
    decoded->release();
    return printed;
  }
  return print_through_file(spooler, job, printer, kind->content, std::move(decoded.value()));
}

}  // namespace

storage::PrintLog process_print_job(storage::AppStateWrapper& state, printers::Spooler& spooler, const JobContent& job,
                                    const std::string& printer) {
  storage::PrintLog entry;
  entry.order_id = 0;
  entry.order_number = std::string(job.title);
  entry.printed_at = platform::local_timestamp();  // before any download, so a slow one shows its start
  entry.printer_name = printer;
  PrintStatus outcome = run(spooler, job, printer);
  if (outcome) {
    entry.status = "success";
    entry.message = printing::job_printed_text(entry.order_number, printer);
  } else {
    entry.status = "error";
    // The one place the step's failure becomes its text: the entry's message, and so the job's reply.
    entry.message = printing::job_failed_text(entry.order_number, printer, outcome.failure());
  }
  // A poisoned lock skips the entry and the save; the job's answer still carries the entry.
  auto appended = state.with_state([&](storage::AppState& s) { storage::append_print_log(s.print_logs, entry); });
  if (appended) (void)storage::save_state(state);
  return entry;
}

}  // namespace orvanel::polling

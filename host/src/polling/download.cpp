// Fetching a job's content by URL, straight into its temporary file.
#include "polling/download.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"

namespace orvanel::polling {
namespace {

using printing::PrintFailure;
using printing::PrintFailureKind;
using printing::print_failure;

struct FailureKinds {
  PrintFailureKind download, read_body, write_file;
};
FailureKinds kinds_of(Fetched what) {
  using enum PrintFailureKind;
  return what == Fetched::Pdf ? FailureKinds{DownloadPdf, ReadPdfBody, WriteTempPdf}
                              : FailureKinds{DownloadImage, ReadImageBody, WriteTempImage};
}

// Takes the body as it arrives: its first bytes wait until the file's name can be chosen from them, then
// every piece goes to the file. The reason it ended the exchange, if it did, is kept for the caller.
class FileSink final : public platform::HttpBodySink {
 public:
  FileSink(const DownloadTarget& target, const FailureKinds& kinds, const DownloadLimits& limits)
      : target_(target), kinds_(kinds), limits_(limits) {}

  bool start(std::optional<std::uint64_t> declared_length) override {
    if (declared_length && *declared_length > limits_.max_bytes) return too_large();
    return true;
  }

  bool write(std::span<const std::uint8_t> piece) override {
    if (piece.size() > limits_.max_bytes - received_) return too_large();
    received_ += piece.size();
    if (!file_) {
      const std::size_t wanted = kHeadBytes - head_.size();
      const std::size_t taken = std::min(wanted, piece.size());
      head_.insert(head_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
      piece = piece.subspan(taken);
      if (head_.size() < kHeadBytes) return true;
      if (!open()) return false;
    }
    return append(piece);
  }

  // After the whole body: the file, made now if the body was too short to name it before.
  Result<std::unique_ptr<TempJobFile>, PrintFailure> finish() {
    if (!file_ && !open()) return take_failure();
    if (auto closed = file_->finish(); !closed) return print_failure(kinds_.write_file, closed.failure());
    return std::move(file_);
  }

  bool failed() const { return failure_.has_value(); }
  PrintFailure take_failure() { return std::move(*failure_); }

 private:
  bool open() {
    auto created = TempJobFile::create(target_.job_id, target_.printer, target_.extension_of(head_));
    if (!created) {
      failure_ = print_failure(kinds_.write_file, created.failure());
      return false;
    }
    file_ = std::move(created.value());
    return append(head_);
  }

  bool append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (auto written = file_->append(bytes); !written) {
      failure_ = print_failure(kinds_.write_file, written.failure());
      return false;
    }
    return true;
  }

  bool too_large() {
    failure_ = print_failure(kinds_.read_body, printing::SizeLimit{limits_.max_bytes});
    return false;
  }

  const DownloadTarget& target_;
  const FailureKinds& kinds_;
  const DownloadLimits& limits_;
  std::vector<std::uint8_t> head_;
  std::uint64_t received_ = 0;
  std::unique_ptr<TempJobFile> file_;  // removed with the sink unless finish() hands it over
  std::optional<PrintFailure> failure_;
};

}  // namespace

Result<std::unique_ptr<TempJobFile>, PrintFailure> download_to_file(const std::string& url, Fetched what,
                                                                   const DownloadTarget& target,
                                                                   const DownloadLimits& limits) {
  const FailureKinds kinds = kinds_of(what);
  FileSink sink(target, kinds, limits);
  platform::HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = limits.connect_timeout_ms;
  request.stall_timeout_ms = limits.stall_timeout_ms;
  // An answer outside 2xx is reported by its status alone; its body is never read.
  request.read_body_on_error = false;
  request.body_sink = &sink;
  // A stall before the status line is no answer ("Failed to download"); one after it is a body that could
  // not be read ("Failed to read ... response bytes").
  auto response = platform::http_send(request);
  if (!response) return print_failure(kinds.download, response.error());
  if (response->status < 200 || response->status > 299) {
    return print_failure(PrintFailureKind::ErrorStatus, printing::HttpStatus{response->status});
  }
  if (sink.failed()) return sink.take_failure();
  if (response->body_error) return print_failure(kinds.read_body, *response->body_error);
  return sink.finish();
}

}  // namespace orvanel::polling

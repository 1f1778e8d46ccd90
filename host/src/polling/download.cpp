// Fetching a job's content by URL, straight into its temporary file.
#include "polling/download.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"

namespace orvanel::polling {
namespace {

// Takes the body as it arrives: its first bytes wait until the file's name can be chosen from them, then
// every piece goes to the file. The reason it ended the exchange, if it did, is kept for the caller.
class FileSink final : public platform::HttpBodySink {
 public:
  FileSink(const DownloadTarget& target, const std::string& what, const DownloadLimits& limits)
      : target_(target), what_(what), limits_(limits) {}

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
  Result<std::unique_ptr<TempJobFile>, DownloadFailure> finish() {
    if (!file_ && !open()) return take_failure();
    if (Status closed = file_->finish(); !closed) return DownloadFailure{true, closed.error()};
    return std::move(file_);
  }

  bool failed() const { return failure_.has_value(); }
  DownloadFailure take_failure() { return std::move(*failure_); }

 private:
  bool open() {
    auto created = TempJobFile::create(target_.job_id, target_.printer, target_.extension_of(head_));
    if (!created) {
      failure_ = DownloadFailure{true, created.error()};
      return false;
    }
    file_ = std::move(created.value());
    return append(head_);
  }

  bool append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (Status written = file_->append(bytes); !written) {
      failure_ = DownloadFailure{true, written.error()};
      return false;
    }
    return true;
  }

  bool too_large() {
    failure_ = DownloadFailure{false, "Failed to read " + what_ + " response bytes: the body is larger than " +
                                          std::to_string(limits_.max_bytes) + " bytes, the most a download may hold"};
    return false;
  }

  const DownloadTarget& target_;
  const std::string& what_;
  const DownloadLimits& limits_;
  std::vector<std::uint8_t> head_;
  std::uint64_t received_ = 0;
  std::unique_ptr<TempJobFile> file_;  // removed with the sink unless finish() hands it over
  std::optional<DownloadFailure> failure_;
};

}  // namespace

Result<std::unique_ptr<TempJobFile>, DownloadFailure> download_to_file(const std::string& url, const std::string& what,
                                                                       const DownloadTarget& target,
                                                                       const DownloadLimits& limits) {
  FileSink sink(target, what, limits);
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
  if (!response) return DownloadFailure{false, "Failed to download " + what + ": " + response.error()};
  if (response->status < 200 || response->status > 299) {
    return DownloadFailure{false, "Server returned error code: " + platform::http_status_text(response->status)};
  }
  if (sink.failed()) return sink.take_failure();
  if (response->body_error) {
    return DownloadFailure{false, "Failed to read " + what + " response bytes: " + *response->body_error};
  }
  return sink.finish();
}

}  // namespace orvanel::polling

// The CUPS backend's open printer: one job per document, created at start_doc, its document sent as the
// bytes come, its state asked at each page's end.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "cups_common.hpp"
#include "cups_printer.hpp"
#include "platform/utf8.hpp"

namespace orvanel::printers::cups {

namespace {

std::string document_format(const std::string& datatype) {
  if (datatype.empty()) return CUPS_FORMAT_AUTO;
  if (datatype.size() == 3 && strncasecmp(datatype.c_str(), "RAW", 3) == 0) return CUPS_FORMAT_RAW;
  return datatype;
}

// IPP names are valid UTF-8 of at most 255 bytes; a longer or broken title would make the server
// refuse the whole job, so it is mended here instead.
std::string job_title(std::string_view doc_name) {
  return platform::utf8_truncate(platform::utf8_lossy(doc_name), 255);
}

// The job is created at start_doc; its document goes out with the first bytes. CUPS refuses a
// document without data, and an empty payload (or no copies) must still end as a job that printed
// nothing rather than a failure.
class CupsPrinter final : public SpoolerPrinter {
 public:
  CupsPrinter(Http http, cups_dest_t* dest) : http_(std::move(http)), dest_(dest) {}
  ~CupsPrinter() override {
    SigpipeGuard guard;
    if (job_id_ != 0) cancel_job();
    if (info_ != nullptr) cupsFreeDestInfo(info_);
    cupsFreeDests(1, dest_);
  }
  CupsPrinter(const CupsPrinter&) = delete;
  CupsPrinter& operator=(const CupsPrinter&) = delete;

  Result<std::uint32_t, PrintersError> start_doc(std::string_view doc_name, std::string_view datatype,
                                                 const JobOptions& job_options) override {
    SigpipeGuard guard;
    if (job_id_ != 0) return spooler_error("a document is already open");
    if (!http_ && !(http_ = connect_server())) return spooler_error("the print server cannot be reached");
    if (info_ == nullptr) info_ = cupsCopyDestInfo(http_.get(), dest_);
    if (info_ == nullptr) return spooler_error(cups_error_text());
    format_ = document_format(std::string(datatype));
    if (!cupsCheckDestSupported(http_.get(), dest_, info_, "document-format", format_.c_str())) {
      return spooler_error("document-format " + format_ + " is not supported");
    }

    cups_option_t* options = nullptr;
    int option_count = 0;
    for (const auto& [name, value] : job_options) {
      option_count = cupsAddOption(name.c_str(), value.c_str(), option_count, &options);
    }
    title_ = job_title(doc_name);
    int job_id = 0;
    const ipp_status_t created =
        cupsCreateDestJob(http_.get(), dest_, info_, &job_id, title_or_default(), option_count, options);
    cupsFreeOptions(option_count, options);
    if (!ipp_ok(created) || job_id <= 0) return spooler_error(cups_error_text());
    job_id_ = job_id;
    return static_cast<std::uint32_t>(job_id);
  }

  PrintersStatus start_page() override {
    if (job_id_ == 0) return no_document();
    return {};
  }

  // CUPS goes on reading the document of a job it has dropped (its queue deleted, the job cancelled)
  // and says so only once the whole document is in; so each page's end asks whether the job is still
  // there to take it. Only a definite answer stops the job: a failed look-up is no refusal (the
  // document's own writes report a lost server), and neither is silence. A spooler that is reloading
  // (SIGHUP, as lpadmin sends) answers no new request until the open upload has ended, so a question
  // left unanswered for a while counts as "still printing" and stays open: later pages only look
  // whether its answer has come, and the document goes on meanwhile.
  PrintersStatus end_page() override {
    if (job_id_ == 0) return no_document();
    SigpipeGuard guard;
    const std::optional<JobState> state = job_state();
    if (!state) return {};
    if (state->gone) return spooler_error("the job no longer exists");
    if (state->state >= IPP_JSTATE_CANCELED) {
      return spooler_error(std::string("the job is ") + ippEnumString("job-state", state->state));
    }
    return {};
  }

  PrintersStatus write(std::span<const std::uint8_t> bytes) override {
    if (job_id_ == 0) return no_document();
    // A zero-length write would end the chunked request body early.
    if (bytes.empty()) return {};
    SigpipeGuard guard;
    if (!sending_) {
      if (cupsStartDestDocument(http_.get(), dest_, info_, job_id_, title_or_default(), format_.c_str(), 0,
                                nullptr, 1) != HTTP_STATUS_CONTINUE) {
        return spooler_error(cups_error_text());
      }
      sending_ = true;
    }
    if (cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
      return spooler_error(cups_error_text());
    }
    return {};
  }

  PrintersStatus end_doc() override {
    if (job_id_ == 0) return no_document();
    SigpipeGuard guard;
    drop_state_question();
    if (!sending_) {
      // Nothing to print: the job is withdrawn, and it printed what it was given.
      cancel_job();
      return {};
    }
    sending_ = false;
    if (!ipp_ok(cupsFinishDestDocument(http_.get(), dest_, info_))) {
      PrintersError why = spooler_error(cups_error_text());  // read before the cancel's own request
      // Whatever the server kept of the document must not print.
      cancel_job();
      return why;
    }
    job_id_ = 0;
    return {};
  }

 private:
  const char* title_or_default() const { return title_.empty() ? nullptr : title_.c_str(); }

  static PrintersError no_document() { return spooler_error("no document is open"); }

  struct JobState {
    bool gone = false;  // the spooler knows the job no more
    int state = 0;      // IPP job-state, 0 when the answer held none
  };

  // The job's state when the spooler has answered: a new question waits for its answer up to
  // kStateWaitMs, one still open from an earlier page is only looked at. Nothing when there is no
  // answer (yet), or the spooler could not be asked.
  std::optional<JobState> job_state() {
    int wait_ms = 0;
    if (!state_asked_) {
      if (!ask_job_state()) return std::nullopt;
      wait_ms = std::max(0, kStateWaitMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::steady_clock::now() - asked_at_)
                                                                .count()));
    }
    if (!httpWait(status_http_.get(), wait_ms)) return std::nullopt;
    state_asked_ = false;
    // The answer has begun; the rest of it is bounded by the connection's own time limit.
    ipp_t* response = cupsGetResponse(status_http_.get(), "/");
    const ipp_status_t status = cupsLastError();
    JobState answer;
    answer.gone = status == IPP_STATUS_ERROR_NOT_FOUND;
    if (response != nullptr) {
      if (ipp_attribute_t* attribute = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
        answer.state = ippGetInteger(attribute, 0);
      }
      ippDelete(response);
    } else if (!answer.gone) {
      status_http_.reset();  // cut off or timed out: the next question starts afresh
      return std::nullopt;
    }
    return answer;
  }

  // Sends the Get-Job-Attributes request on the state connection, bounded in every step.
  bool ask_job_state() {
    asked_at_ = std::chrono::steady_clock::now();
    // An idle connection with something to read has been closed by the server (a reload closes idle
    // clients); libcups would reconnect it with a bound of its own, so it is replaced here instead.
    if (status_http_ && httpWait(status_http_.get(), 0)) status_http_.reset();
    if (!status_http_) status_http_ = connect_server(kStateWaitMs);
    if (!status_http_) return false;
    httpSetTimeout(status_http_.get(), kStateWaitMs / 1000.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d",
                     job_id_);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    const http_status_t sent = cupsSendRequest(status_http_.get(), request, "/", ippLength(request));
    ippDelete(request);
    if (sent != HTTP_STATUS_CONTINUE) {
      status_http_.reset();
      return false;
    }
    state_asked_ = true;
    return true;
  }

  // A question still open is about this document's job: its late answer must not be read for the next.
  void drop_state_question() {
    if (!state_asked_) return;
    status_http_.reset();
    state_asked_ = false;
  }

  void cancel_job() {
    drop_state_question();
    if (sending_) {
      // The request is half sent: drop the connection, and cancel over a new one.
      http_.reset();
      sending_ = false;
    }
    if (!http_) http_ = connect_server();
    if (http_) cupsCancelDestJob(http_.get(), dest_, job_id_);
    job_id_ = 0;
  }

  Http http_;
  // How long a page's end waits for the job's state (connecting, asking and the answer's first bytes).
  static constexpr int kStateWaitMs = 2'000;

  Http status_http_;  // for the job's state while http_ carries the document
  bool state_asked_ = false;  // a question on status_http_ waits for its answer
  std::chrono::steady_clock::time_point asked_at_;
  cups_dest_t* dest_;
  cups_dinfo_t* info_ = nullptr;
  int job_id_ = 0;        // the job of the open document, 0 when none is open
  bool sending_ = false;  // its Send-Document request is under way
  std::string format_;
  std::string title_;
};

}  // namespace

std::unique_ptr<SpoolerPrinter> make_cups_printer(Http http, cups_dest_t* dest) {
  return std::make_unique<CupsPrinter>(std::move(http), dest);
}

}  // namespace orvanel::printers::cups

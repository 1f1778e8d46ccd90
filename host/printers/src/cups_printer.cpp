// The CUPS backend's open printer: one job per document, created at start_doc, its document sent as the
// bytes come, its state asked at each page's end.
#include <cstring>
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

  Result<std::uint32_t> start_doc(std::string_view doc_name, std::string_view datatype,
                                  const JobOptions& job_options) override {
    SigpipeGuard guard;
    if (job_id_ != 0) return fail("a document is already open");
    if (!http_ && !(http_ = connect_server())) return fail("the print server cannot be reached");
    if (info_ == nullptr) info_ = cupsCopyDestInfo(http_.get(), dest_);
    if (info_ == nullptr) return fail(cups_error_text());
    format_ = document_format(std::string(datatype));
    if (!cupsCheckDestSupported(http_.get(), dest_, info_, "document-format", format_.c_str())) {
      return fail("document-format " + format_ + " is not supported");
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
    if (!ipp_ok(created) || job_id <= 0) return fail(cups_error_text());
    job_id_ = job_id;
    return static_cast<std::uint32_t>(job_id);
  }

  Status start_page() override {
    if (job_id_ == 0) return no_document();
    return {};
  }

  // CUPS goes on reading the document of a job it has dropped (its queue deleted, the job cancelled)
  // and says so only once the whole document is in; so each page's end asks whether the job is still
  // there to take it. A failed look-up is no refusal: the document's own writes report a lost server.
  Status end_page() override {
    if (job_id_ == 0) return no_document();
    SigpipeGuard guard;
    if (!status_http_) status_http_ = connect_server();
    if (!status_http_) return {};
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d",
                     job_id_);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_t* response = cupsDoRequest(status_http_.get(), request, "/");
    const ipp_status_t status = cupsLastError();
    int state = 0;
    if (response != nullptr) {
      if (ipp_attribute_t* attribute = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
        state = ippGetInteger(attribute, 0);
      }
      ippDelete(response);
    }
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
      return fail("the job no longer exists");
    }
    if (state >= IPP_JSTATE_CANCELED) {
      return fail(std::string("the job is ") + ippEnumString("job-state", state));
    }
    return {};
  }

  Status write(std::span<const std::uint8_t> bytes) override {
    if (job_id_ == 0) return no_document();
    // A zero-length write would end the chunked request body early.
    if (bytes.empty()) return {};
    SigpipeGuard guard;
    if (!sending_) {
      if (cupsStartDestDocument(http_.get(), dest_, info_, job_id_, title_or_default(), format_.c_str(), 0,
                                nullptr, 1) != HTTP_STATUS_CONTINUE) {
        return fail(cups_error_text());
      }
      sending_ = true;
    }
    if (cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
      return fail(cups_error_text());
    }
    return {};
  }

  Status end_doc() override {
    if (job_id_ == 0) return no_document();
    SigpipeGuard guard;
    if (!sending_) {
      // Nothing to print: the job is withdrawn, and it printed what it was given.
      cancel_job();
      return {};
    }
    sending_ = false;
    if (!ipp_ok(cupsFinishDestDocument(http_.get(), dest_, info_))) {
      Failure why = fail(cups_error_text());  // read before the cancel's own request
      // Whatever the server kept of the document must not print.
      cancel_job();
      return why;
    }
    job_id_ = 0;
    return {};
  }

 private:
  const char* title_or_default() const { return title_.empty() ? nullptr : title_.c_str(); }

  static Failure no_document() { return fail("no document is open"); }

  void cancel_job() {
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
  Http status_http_;  // for the job's state while http_ carries the document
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

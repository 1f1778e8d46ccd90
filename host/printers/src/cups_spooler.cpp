// The CUPS backend. Every operation opens its own connection to the server, so that print jobs on
// several threads never share one; libcups keeps its error state per thread.
#include <cups/cups.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "printers/cups_spooler.hpp"
#include "platform/utf8.hpp"

namespace orvanel::printers {

namespace {

// IPP meanings as PRINTER_STATUS_* flags, in one place. A state reason is looked up without its
// "-report", "-warning" or "-error" suffix; anything not listed sets nothing.
enum class Ipp { State, Accepting, Reason };
struct IppMeaning {
  Ipp attribute;
  std::string_view value;
  std::uint32_t flags;
};
constexpr IppMeaning kIppMeanings[] = {
    {Ipp::State, "stopped", 0x1},                   // paused
    {Ipp::State, "processing", 0x400},              // printing
    {Ipp::Accepting, "false", 0x1000},              // not_available
    {Ipp::Reason, "offline", 0x80},                 // offline (also offline-report)
    {Ipp::Reason, "paused", 0x1},                   // paused
    {Ipp::Reason, "media-jam", 0x8},                // paper_jam
    {Ipp::Reason, "media-empty", 0x10},             // paper_out
    {Ipp::Reason, "media-needed", 0x10},            // paper_out
    {Ipp::Reason, "toner-low", 0x20000},            // toner_low
    {Ipp::Reason, "toner-empty", 0x40000},          // no_toner
    {Ipp::Reason, "marker-supply-empty", 0x40000},  // no_toner
    {Ipp::Reason, "door-open", 0x400000},           // door_open
    {Ipp::Reason, "cover-open", 0x400000},          // door_open
};

std::uint32_t flags_of(Ipp attribute, std::string_view value) {
  std::uint32_t flags = 0;
  for (const auto& row : kIppMeanings) {
    if (row.attribute == attribute && row.value == value) flags |= row.flags;
  }
  return flags;
}

std::string_view without_severity(std::string_view reason) {
  for (const std::string_view suffix : {"-report", "-warning", "-error"}) {
    if (reason.size() > suffix.size() && reason.ends_with(suffix))
      return reason.substr(0, reason.size() - suffix.size());
  }
  return reason;
}

// libcups writes with plain send(): a server that goes away mid-request would raise SIGPIPE and end
// the whole program. The signal is blocked on this thread for the call and a pending one dropped.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// The agent runs unattended: a server asking for a password gets none instead of a prompt on a
// terminal nobody watches. The callback is per thread in libcups, so it is set per operation.
const char* no_password(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

Http connect_server() {
  cupsSetPasswordCB2(no_password, nullptr);
  return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
}

bool ipp_ok(ipp_status_t status) {
  return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

std::string cups_error_text() {
  // The text is stale after a success, so the status decides whether there is one.
  if (ipp_ok(cupsLastError())) return "unknown error";
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : ippErrorString(cupsLastError());
}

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

  std::optional<std::uint32_t> start_doc(std::string_view doc_name, std::string_view datatype,
                                         const JobOptions& job_options) override {
    SigpipeGuard guard;
    if (job_id_ != 0) return refuse("a document is already open");
    if (!http_ && !(http_ = connect_server())) return refuse("the print server cannot be reached");
    if (info_ == nullptr) info_ = cupsCopyDestInfo(http_.get(), dest_);
    if (info_ == nullptr) return refuse(cups_error_text());
    format_ = document_format(std::string(datatype));
    if (!cupsCheckDestSupported(http_.get(), dest_, info_, "document-format", format_.c_str())) {
      return refuse("document-format " + format_ + " is not supported");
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
    if (!ipp_ok(created) || job_id <= 0) return refuse(cups_error_text());
    job_id_ = job_id;
    last_error_.clear();
    return static_cast<std::uint32_t>(job_id);
  }

  bool start_page() override { return job_id_ != 0; }

  // CUPS goes on reading the document of a job it has dropped (its queue deleted, the job cancelled)
  // and says so only once the whole document is in; so each page's end asks whether the job is still
  // there to take it. A failed look-up is no refusal: the document's own writes report a lost server.
  bool end_page() override {
    if (job_id_ == 0) return false;
    SigpipeGuard guard;
    if (!status_http_) status_http_ = connect_server();
    if (!status_http_) return true;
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
      last_error_ = "the job no longer exists";
      return false;
    }
    if (state >= IPP_JSTATE_CANCELED) {
      last_error_ = std::string("the job is ") + ippEnumString("job-state", state);
      return false;
    }
    return true;
  }

  bool write(std::span<const std::uint8_t> bytes) override {
    if (job_id_ == 0) return false;
    // A zero-length write would end the chunked request body early.
    if (bytes.empty()) return true;
    SigpipeGuard guard;
    if (!sending_) {
      if (cupsStartDestDocument(http_.get(), dest_, info_, job_id_, title_or_default(), format_.c_str(), 0,
                                nullptr, 1) != HTTP_STATUS_CONTINUE) {
        last_error_ = cups_error_text();
        return false;
      }
      sending_ = true;
    }
    if (cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
      last_error_ = cups_error_text();
      return false;
    }
    return true;
  }

  bool end_doc() override {
    if (job_id_ == 0) return false;
    SigpipeGuard guard;
    if (!sending_) {
      // Nothing to print: the job is withdrawn, and it printed what it was given.
      cancel_job();
      return true;
    }
    sending_ = false;
    if (!ipp_ok(cupsFinishDestDocument(http_.get(), dest_, info_))) {
      last_error_ = cups_error_text();
      // Whatever the server kept of the document must not print.
      cancel_job();
      return false;
    }
    job_id_ = 0;
    return true;
  }

  std::string last_error() const override { return last_error_; }

 private:
  const char* title_or_default() const { return title_.empty() ? nullptr : title_.c_str(); }

  std::nullopt_t refuse(std::string why) {
    last_error_ = std::move(why);
    return std::nullopt;
  }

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
  std::string last_error_;
};

SpoolerEntry entry_of(const cups_dest_t& dest) {
  const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
  const char* reasons = cupsGetOption("printer-state-reasons", dest.num_options, dest.options);
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
  return SpoolerEntry{std::string(dest.name),
                      cups_status_word(state != nullptr ? std::atoi(state) : IPP_PSTATE_IDLE,
                                       reasons != nullptr ? reasons : "",
                                       accepting == nullptr || std::strcmp(accepting, "false") != 0)};
}

class CupsSpooler final : public Spooler {
 public:
  // One queue asked for by name, as lp does: listing every queue (and browsing the network for more) before
  // each job cost more than the rest of a raw job together. A name the server does not know exactly is looked
  // for in the full listing, so the answer stays the listing's.
  std::optional<SpoolerEntry> find(std::string_view name) override {
    {
      SigpipeGuard guard;
      const Http http = connect_server();
      const std::string wanted(name);
      cups_dest_t* dest = http && !name.empty() ? cupsGetNamedDest(http.get(), wanted.c_str(), nullptr) : nullptr;
      if (dest != nullptr) {
        std::optional<SpoolerEntry> found;
        if (dest->name != nullptr && dest->instance == nullptr && std::string_view(dest->name) == name &&
            platform::utf8_lossy(dest->name) == name) {
          found = entry_of(*dest);
        }
        cupsFreeDests(1, dest);
        if (found) return found;
      }
    }
    return Spooler::find(name);
  }

  std::vector<SpoolerEntry> enumerate() override {
    SigpipeGuard guard;
    std::vector<SpoolerEntry> entries;
    const Http http = connect_server();
    if (!http) return entries;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    entries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
      const cups_dest_t& dest = dests[i];
      // Instances are the user's saved option sets for a queue, not printers of their own.
      if (dest.instance != nullptr || dest.name == nullptr) continue;
      entries.push_back(entry_of(dest));
    }
    cupsFreeDests(count, dests);
    return entries;
  }

  std::optional<std::string> default_printer() override {
    SigpipeGuard guard;
    const Http http = connect_server();
    if (!http) return std::nullopt;
    // The same answer as lpstat -d: the user's default (environment, lpoptions), else the server's.
    cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
    if (dest == nullptr) return std::nullopt;
    std::optional<std::string> name;
    if (dest->name != nullptr) name = dest->name;
    cupsFreeDests(1, dest);
    return name;
  }

  std::unique_ptr<SpoolerPrinter> open(std::string_view name) override {
    SigpipeGuard guard;
    Http http = connect_server();
    if (!http || name.empty()) return nullptr;
    const std::string wanted(name);
    cups_dest_t* dest = cupsGetNamedDest(http.get(), wanted.c_str(), nullptr);
    if (dest == nullptr) return nullptr;
    // CUPS matches queue names without regard to case; a printer is opened by its exact name only.
    if (dest->name == nullptr || std::string_view(dest->name) != name) {
      cupsFreeDests(1, dest);
      return nullptr;
    }
    return std::make_unique<CupsPrinter>(std::move(http), dest);
  }
};

}  // namespace

std::uint32_t cups_status_word(int printer_state, std::string_view state_reasons, bool accepting_jobs) {
  std::uint32_t status = 0;
  if (printer_state == IPP_PSTATE_STOPPED) status |= flags_of(Ipp::State, "stopped");
  if (printer_state == IPP_PSTATE_PROCESSING) status |= flags_of(Ipp::State, "processing");
  status |= flags_of(Ipp::Accepting, accepting_jobs ? "true" : "false");
  while (!state_reasons.empty()) {
    const auto comma = state_reasons.find(',');
    const std::string_view reason = state_reasons.substr(0, comma);
    status |= flags_of(Ipp::Reason, without_severity(reason));
    if (comma == std::string_view::npos) break;
    state_reasons.remove_prefix(comma + 1);
  }
  return status;
}

std::unique_ptr<Spooler> make_cups_spooler() {
  return std::make_unique<CupsSpooler>();
}

}  // namespace orvanel::printers

// A private CUPS server for tests, with printers whose output the test reads back.
//
// start() runs a cupsd of its own: configuration, spool, cache, state and logs in a fresh temporary
// folder, listening only on a Unix socket in that folder (no TCP port, so it never meets the system's
// cupsd or another test's). With Options::export_server it points this process at it: CUPS_SERVER
// names the socket, CUPS_SERVERROOT the private configuration (so /etc/cups/lpoptions is not read),
// LPDEST and PRINTER are cleared. The destructor stops cupsd by its process id and removes the folder
// (kept when ORVANEL_KEEP_CUPS_DIR=1, for a look at the logs).
//
// Every queue prints to a sink of its own: a TCP listener on 127.0.0.1 that plays a JetDirect printer
// (device socket://127.0.0.1:PORT). Each connection is one job, copies included, and its bytes are
// kept. CUPS prints the jobs of one queue one after the other, so job_output() finds a job's bytes by
// the place of its start among the queue's job starts in the server's log.
//
//   auto cups = orvanel::testing::CupsFixture::start();
//   ASSERT_TRUE(cups.ok()) << cups.error();
//   auto& server = **cups;
//   ASSERT_TRUE(server.add_raw_queue("Front").ok());
//   ... print job 7 on "Front" ...
//   auto bytes = server.job_output(7);   // waits until the job has finished
//
// PDF queues: add_ppd_queue(name, CupsFixture::pdf_passthrough_ppd("A5")) makes a queue that takes
// application/pdf and hands it to its sink byte for byte: the PPD's one line
//   *cupsFilter2: "application/pdf application/vnd.cups-pdf 0 -"
// converts at cost 0 with the program "-", which means no filter runs at all (no pdftopdf, no
// ghostscript), so nothing of cups-filters is needed or run. The queue's media-default comes from
// *DefaultPageSize. Raw jobs (application/vnd.cups-raw) pass unchanged on every queue.
// pdf_filtered_ppd() turns the line around ("application/vnd.cups-pdf application/pdf 0 -"): CUPS
// then reaches application/vnd.cups-pdf through cups-filters' pdftopdf (run as lp), which fits the
// pages to the default page size, and the sink gets pdftopdf's PDF.
//
// cupsd as root runs backends as the user lp (it refuses User root); the folder is made traversable
// for that. Backends' SNMP queries are switched off (empty Community in snmp.conf): they would cost
// seconds per job. The file: device is not used: cupsd refuses it unless FileDevice is on, and even
// then writes only a filter's output there.
//
// The same server for tests in other languages: the private-cupsd program (cups/private_cupsd.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::testing {

// IPP job-state values of a finished job.
inline constexpr int kJobCanceled = 7;
inline constexpr int kJobAborted = 8;
inline constexpr int kJobCompleted = 9;

struct CupsJob {
  int id = 0;
  int state = 0;        // IPP job-state: 3 pending ... 7 canceled, 8 aborted, 9 completed
  std::string printer;  // the queue's name
  std::string name;     // job-name
};

class CupsFixture {
 public:
  struct Options {
    bool export_server = true;       // set CUPS_SERVER and friends for this process
    std::string log_level = "info";  // cupsd's LogLevel; "debug" shows each filter and backend step
  };

  static Result<std::unique_ptr<CupsFixture>> start(Options options);
  static Result<std::unique_ptr<CupsFixture>> start() { return start(Options{}); }
  ~CupsFixture();
  CupsFixture(const CupsFixture&) = delete;
  CupsFixture& operator=(const CupsFixture&) = delete;

  const std::string& server() const { return socket_path_; }  // the value for CUPS_SERVER
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }

  // Queues, each with its own sink. Names follow CUPS's rules (no blanks, "/" or "#").
  Status add_raw_queue(const std::string& name);
  Status add_ppd_queue(const std::string& name, const std::string& ppd_text);
  Status add_class(const std::string& name, const std::vector<std::string>& members);
  Status remove_queue(const std::string& name);
  Status set_default(const std::string& name);  // the server's default, as lpadmin -d
  Status disable(const std::string& name);      // cupsdisable: the queue stops (state stopped, "paused")
  Status enable(const std::string& name);
  Status reject(const std::string& name);  // cupsreject: the queue takes no new jobs
  Status accept(const std::string& name);
  // Replaces the queue's printer-state-reasons, as a backend would report them ("media-empty-error").
  Status set_state_reasons(const std::string& name, const std::vector<std::string>& reasons);

  // Waits until the job is canceled, aborted or completed.
  Result<CupsJob> wait_for_job(int job_id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until the job has completed and answers the bytes its queue's sink received for it.
  Result<std::string> job_output(int job_id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // One attribute of a job as text ("none" for print-scaling), or fails when the job has none.
  Result<std::string> job_attribute(int job_id, const std::string& name);
  // Every connection the queue's sink has had so far, oldest first.
  std::vector<std::string> sink_connections(const std::string& queue) const;

  // Waits until the server answers a request again, as after a reload (SIGHUP, as lpadmin sends).
  Status wait_until_ready();

  // Runs a CUPS command-line tool (found in PATH, /usr/sbin or /sbin) against this server; answers
  // its standard output, or fails with its exit status and messages.
  Result<std::string> run_tool(const std::vector<std::string>& argv) const;
  // The last lines of the server's error log, for failure messages.
  std::string log_tail(std::size_t lines = 30) const;

  // A PPD for a queue that passes PDF through unchanged, with the given default page size (one of
  // "A4", "A5", "A6", "Letter", "Legal"; anything else gives A4).
  static std::string pdf_passthrough_ppd(std::string_view default_page_size = "A4");
  // A PPD for a queue that runs PDF through cups-filters' pdftopdf first, as a real PDF printer's
  // queue does: pages come out fitted to the default page size (cups-filters must be installed).
  static std::string pdf_filtered_ppd(std::string_view default_page_size = "A4");

 private:
  CupsFixture() = default;
  Status launch(const Options& options);
  void stop();
  Result<int> open_sink(const std::string& queue);
  void sink_loop();
  Status add_queue(const std::string& name, const std::string& model_argument,
                   const std::string& model_value);
  Status run_on_queue(const char* tool, const std::string& name, const char* option = nullptr);
  Result<std::vector<int>> backend_starts(const std::string& queue);
  std::vector<std::string> tool_environment() const;
  static std::string pdf_ppd(std::string_view default_page_size, const std::string& filter_line);

  std::string folder_;
  std::string socket_path_;
  pid_t pid_ = -1;

  // Sinks: one thread serves every listener and connection.
  mutable std::mutex mutex_;
  std::condition_variable received_;
  std::map<int, std::string> listeners_;  // listening socket -> queue
  std::map<std::string, std::vector<std::string>> connections_;
  int wake_pipe_[2] = {-1, -1};
  std::thread sink_thread_;
};

}  // namespace orvanel::testing

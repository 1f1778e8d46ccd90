// The private CUPS server's jobs: waiting for a job to end, its attributes, and the bytes its queue's sink
// received for it.
#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "cups_fixture.hpp"
#include "cups_fixture_detail.hpp"

namespace orvanel::testing {

using namespace cups_detail;

namespace {

std::string queue_from_uri(const char* uri) {
  const std::string text = uri ? uri : "";
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

// Asks for the job's attributes every 20 ms over one connection until the job has ended or the
// deadline has passed. The fields keep their last values, so a response without job-state leaves
// the state from the poll before it, which starts at 0. A deadline that passes ends the wait with
// a failure that names the state and adds the log tail.
Result<CupsJob> CupsFixture::wait_for_job(int job_id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
  // Three names, which matches the count 3 given to ippAddStrings below.
  static const char* const kWanted[] = {"job-state", "job-printer-uri", "job-name"};
  CupsJob job;
  job.id = job_id;
  for (;;) {
    Ipp request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  kWanted);
    // cupsDoRequest takes the request and frees it, which is why ownership is released here rather
    // than kept by the Ipp handle.
    Ipp response(cupsDoRequest(http.get(), request.release(), "/jobs/"));
    // Any status from redirection upwards counts as failure; only the success codes below it let
    // polling go on.
    if (!response || ippGetStatusCode(response.get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
      return fail("job " + std::to_string(job_id) + ": " + cupsLastErrorString());
    }
    if (auto* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
      job.state = ippGetInteger(a, 0);
    if (auto* a = ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI)) {
      job.printer = queue_from_uri(ippGetString(a, 0, nullptr));
    }
    if (auto* a = ippFindAttribute(response.get(), "job-name", IPP_TAG_NAME)) {
      const char* text = ippGetString(a, 0, nullptr);
      job.name = text ? text : "";
    }
    // 7, 8 and 9 are the only ending states, so one comparison catches canceled, aborted and
    // completed.
    if (job.state >= kJobCanceled) return job;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("job " + std::to_string(job_id) + " still in state " + std::to_string(job.state) + "\n" +
                  log_tail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Lists the queue's job ids in the order cupsd started their backends, taken from the error log.
// Get-Jobs with which-jobs=all limits them to this queue and keeps finished jobs in. A job whose
// backend started twice appears twice.
Result<std::vector<int>> CupsFixture::backend_starts(const std::string& queue) {
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  Ipp request(ippNewRequest(IPP_OP_GET_JOBS));
  const std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  Ipp response(cupsDoRequest(http.get(), request.release(), "/"));
  if (!response) return fail(std::string("Get-Jobs: ") + cupsLastErrorString());
  std::set<int> on_queue;
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
    if (ippGetName(a) && std::strcmp(ippGetName(a), "job-id") == 0) on_queue.insert(ippGetInteger(a, 0));
  }
  // cupsd logs "[Job N] Started backend ..." as it starts each job on the printer, in the order the
  // printer then sees the connections.
  std::vector<int> starts;
  std::stringstream log(read_text(folder_ + "/log/error_log"));
  for (std::string line; std::getline(log, line);) {
    const auto job = line.find("] [Job ");
    if (job == std::string::npos || line.find("] Started backend ", job) == std::string::npos) continue;
    // The offset 7 skips "] [Job " so that atoi reads the number: "... [Job 12] Started backend
    // ..." gives 12.
    const int id = std::atoi(line.c_str() + job + 7);
    if (on_queue.count(id) != 0) starts.push_back(id);
  }
  return starts;
}

Result<std::string> CupsFixture::job_attribute(int job_id, const std::string& name) {
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  Ipp request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               name.c_str());
  Ipp response(cupsDoRequest(http.get(), request.release(), "/jobs/"));
  if (!response) return fail("job " + std::to_string(job_id) + ": " + cupsLastErrorString());
  // IPP_TAG_ZERO matches the attribute whatever its value type.
  ipp_attribute_t* attribute = ippFindAttribute(response.get(), name.c_str(), IPP_TAG_ZERO);
  if (attribute == nullptr) return fail("job " + std::to_string(job_id) + " has no " + name);
  char text[4096];
  // Text longer than the buffer comes back cut short.
  ippAttributeString(attribute, text, sizeof(text));
  return std::string(text);
}

// The job's place among its queue's backend starts is also the index of its connection at the
// sink, because one queue prints its jobs one after the other.
Result<std::string> CupsFixture::job_output(int job_id, std::chrono::milliseconds timeout) {
  auto job = wait_for_job(job_id, timeout);
  if (!job) return job.failure();
  if (job->state != kJobCompleted) {
    return fail("job " + std::to_string(job_id) + " ended in state " + std::to_string(job->state) + "\n" +
                log_tail());
  }
  auto starts = backend_starts(job->printer);
  if (!starts) return starts.failure();
  // The search runs from the end, so a job that started more than once is matched to its last
  // start.
  const auto last = std::find(starts->rbegin(), starts->rend(), job_id);
  if (last == starts->rend()) return fail("job " + std::to_string(job_id) + " never reached its printer");
  // Turns the reverse position into a forward index: with starts {4, 7, 9} and job 7, rend minus
  // last minus 1 is 1, so the job gets the second connection.
  const auto rank = static_cast<std::size_t>(starts->rend() - last - 1);
  std::unique_lock lock(mutex_);
  // The sink stores a connection's bytes before it hangs up, so they are usually there already;
  // the 5 s covers the sink thread not having run yet. operator[] creates an empty list for a
  // queue it has not seen.
  const bool arrived = received_.wait_for(lock, std::chrono::seconds(5),
                                          [&] { return connections_[job->printer].size() > rank; });
  if (!arrived)
    return fail("the sink of " + job->printer + " got no connection for job " + std::to_string(job_id));
  return connections_[job->printer][rank];
}

}  // namespace orvanel::testing

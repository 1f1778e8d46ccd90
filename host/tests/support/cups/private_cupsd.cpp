// private-cupsd: the test fixture's private CUPS server as a program, for tests that are not C++.
//
//   private-cupsd [--out DIR] [--raw NAME]... [--pdf NAME[:PAGESIZE]]... [--ppd NAME=FILE]... [--default
//   NAME]
//
// Starts its own cupsd (see cups_fixture.hpp), creates the queues, prints
//   CUPS_SERVER=<socket path>
//   OUT=<folder for job output>
//   READY
// and then answers one line per command read from standard input ("pdf": a queue that passes PDF
// through unchanged; "pdftopdf": one that fits PDF pages to its page size first):
//   raw NAME | pdf NAME [PAGESIZE] | pdftopdf NAME [PAGESIZE] | ppd NAME FILE | class NAME MEMBER...
//   default NAME
//   disable NAME | enable NAME | reject NAME | accept NAME | reasons NAME REASON[,REASON...]
//       -> "ok" or "error <text>"
//   wait JOBID
//       -> "job JOBID STATE FILE" once the job has finished (STATE is IPP's: 9 completed, 8 aborted,
//          7 canceled); FILE holds what the printer got for a completed job, else it is "-"
//   quit
// End of input, SIGTERM, SIGINT or SIGHUP also stop cupsd and remove its folder (the OUT folder is
// removed too unless --out named one).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cups_fixture.hpp"

namespace {

using orvanel::Status;
using orvanel::testing::CupsFixture;

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::string one_line(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string read_text(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string reply(const Status& status) {
  return status ? "ok" : "error " + one_line(status.error());
}

// One command, one answer line.
std::string run(CupsFixture& cups, const std::string& out_dir, const std::vector<std::string>& w) {
  const auto need = [&](std::size_t count) { return w.size() >= count; };
  const std::string& verb = w[0];
  if (verb == "raw" && need(2)) return reply(cups.add_raw_queue(w[1]));
  if (verb == "pdf" && need(2)) {
    return reply(cups.add_ppd_queue(w[1], CupsFixture::pdf_passthrough_ppd(need(3) ? w[2] : "A4")));
  }
  if (verb == "pdftopdf" && need(2)) {
    return reply(cups.add_ppd_queue(w[1], CupsFixture::pdf_filtered_ppd(need(3) ? w[2] : "A4")));
  }
  if (verb == "ppd" && need(3)) {
    bool ok = false;
    const std::string text = read_text(w[2], ok);
    if (!ok) return "error cannot read " + w[2];
    return reply(cups.add_ppd_queue(w[1], text));
  }
  if (verb == "class" && need(3)) return reply(cups.add_class(w[1], {w.begin() + 2, w.end()}));
  if (verb == "default" && need(2)) return reply(cups.set_default(w[1]));
  if (verb == "disable" && need(2)) return reply(cups.disable(w[1]));
  if (verb == "enable" && need(2)) return reply(cups.enable(w[1]));
  if (verb == "reject" && need(2)) return reply(cups.reject(w[1]));
  if (verb == "accept" && need(2)) return reply(cups.accept(w[1]));
  if (verb == "reasons" && need(3)) return reply(cups.set_state_reasons(w[1], split(w[2], ',')));
  if (verb == "wait" && need(2)) {
    int id = 0;
    const auto [end, error] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), id);
    if (error != std::errc() || end != w[1].data() + w[1].size() || id <= 0)
      return "error not a job id: " + w[1];
    auto job = cups.wait_for_job(id);
    if (!job) return "error " + one_line(job.error());
    std::string file = "-";
    if (job->state == orvanel::testing::kJobCompleted) {
      auto bytes = cups.job_output(id);
      if (!bytes) return "error " + one_line(bytes.error());
      file = out_dir + "/job-" + std::to_string(id) + ".bin";
      std::ofstream(file, std::ios::binary) << *bytes;
    }
    return "job " + std::to_string(id) + " " + std::to_string(job->state) + " " + file;
  }
  return "error unknown command: " + one_line(w[0]) + " (or missing arguments)";
}

}  // namespace

int main(int argc, char** argv) {
  // Signals arrive through a descriptor, so that the fixture's destructor always runs.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signal_fd = signalfd(-1, &stops, SFD_CLOEXEC);

  std::string out_dir;
  std::vector<std::vector<std::string>> setup;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (!has_value) {
      std::cerr << "private-cupsd: " << arg << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--out") {
      out_dir = value;
    } else if (arg == "--raw") {
      setup.push_back({"raw", value});
    } else if (arg == "--pdf") {
      const auto colon = value.find(':');
      setup.push_back(
          {"pdf", value.substr(0, colon), colon == std::string::npos ? "A4" : value.substr(colon + 1)});
    } else if (arg == "--ppd") {
      const auto equals = value.find('=');
      if (equals == std::string::npos) {
        std::cerr << "private-cupsd: --ppd wants NAME=FILE\n";
        return 2;
      }
      setup.push_back({"ppd", value.substr(0, equals), value.substr(equals + 1)});
    } else if (arg == "--default") {
      setup.push_back({"default", value});
    } else {
      std::cerr << "private-cupsd: unknown option " << arg << "\n";
      return 2;
    }
  }

  auto started = CupsFixture::start(CupsFixture::Options{.export_server = false});
  if (!started) {
    std::cerr << "private-cupsd: " << started.error() << "\n";
    return 1;
  }
  CupsFixture& cups = **started;
  if (out_dir.empty()) {
    out_dir = cups.folder() + "/out";
    ::mkdir(out_dir.c_str(), 0755);
  }
  for (const auto& command : setup) {
    const std::string answer = run(cups, out_dir, command);
    if (answer != "ok") {
      std::cerr << "private-cupsd: " << command[0] << " " << command[1] << ": " << answer << "\n";
      return 1;
    }
  }
  std::cout << "CUPS_SERVER=" << cups.server() << "\nOUT=" << out_dir << "\nREADY" << std::endl;

  std::string pending;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(0, buffer, sizeof(buffer));
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    bool quit = false;
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      const std::vector<std::string> w = words(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      if (w.empty()) continue;
      if (w[0] == "quit") {
        quit = true;
        break;
      }
      std::cout << run(cups, out_dir, w) << std::endl;
    }
    if (quit) break;
  }
  return 0;
}

// The private CUPS server's queues: the CUPS tools run against it, adding, removing and switching queues,
// their state reasons, and the PDF queues' PPDs.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cups_fixture.hpp"
#include "cups_fixture_detail.hpp"

namespace orvanel::testing {

using namespace cups_detail;

namespace {

struct PageSize {
  const char* name;
  int width, height;  // points
};
// The first entry, A4, is the size that pdf_ppd falls back to.
constexpr PageSize kPageSizes[] = {
    {"A4", 595, 842}, {"A5", 420, 595}, {"A6", 297, 420}, {"Letter", 612, 792}, {"Legal", 612, 1008},
};

}  // namespace

// Builds argv and envp before fork, runs the tool with its stdout and stderr on two pipes and
// stdin on /dev/null, then reads both pipes until each reaches end of file before it reaps the
// child. The tool fails unless it exits normally with status 0.
Result<std::string> CupsFixture::run_tool(const std::vector<std::string>& argv) const {
  if (argv.empty()) return fail("no tool given");
  const std::string program = find_program(argv[0]);
  if (program.empty()) return fail(argv[0] + " not found");
  std::vector<std::string> args = argv;
  args[0] = program;
  ExecArgs exec(args, tool_environment());
  int out[2];
  // Close-on-exec keeps these pipe ends out of any other child started meanwhile, which would
  // otherwise hold the write end open and delay end of file. The child keeps only the copies that
  // dup2 makes.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    reset_signals_in_child();
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A tool that reads its input then sees end of file at once and does not wait.
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  std::string stdout_text, stderr_text;
  // Both pipes are drained together, so a child that fills one pipe never blocks while the other
  // is being read.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    // EINTR just repeats the poll; any other poll error stops reading, and the child is reaped all
    // the same.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      // A read of 0 (the child closed the pipe, which also comes as POLLHUP) or an error ends that
      // pipe.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        (i == 0 ? stdout_text : stderr_text).append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the closed pipe stays in the array without being
        // watched.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The status shown in the message is the raw waitpid value, so an exit with code 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    return fail(line + " failed (status " + std::to_string(status) + "): " + stderr_text + stdout_text);
  }
  return stdout_text;
}

Status CupsFixture::add_queue(const std::string& name, const std::string& model_argument,
                              const std::string& model_value) {
  auto port = open_sink(name);
  if (!port) return port.failure();
  // -E after -p enables the queue; before it, it would ask for TLS.
  auto done = run_tool({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(*port),
                        model_argument, model_value});
  if (!done) return done.failure();
  return {};
}

Status CupsFixture::add_raw_queue(const std::string& name) {
  return add_queue(name, "-m", "raw");
}

// The PPD goes to ppd-in/NAME.ppd in the fixture's folder, where lpadmin -P reads it; adding the
// same name again overwrites the file.
Status CupsFixture::add_ppd_queue(const std::string& name, const std::string& ppd_text) {
  const std::string path = folder_ + "/ppd-in/" + name + ".ppd";
  if (Status s = write_file(path, ppd_text); !s) return s;
  return add_queue(name, "-P", path);
}

// Each "lpadmin -p member -c class" adds one member, and the first one creates the class; the
// class is then enabled and set to accept. An empty member list runs no lpadmin at all.
Status CupsFixture::add_class(const std::string& name, const std::vector<std::string>& members) {
  for (const auto& member : members) {
    if (auto done = run_tool({"lpadmin", "-p", member, "-c", name}); !done) return done.failure();
  }
  if (Status s = enable(name); !s) return s;
  return accept(name);
}

Status CupsFixture::remove_queue(const std::string& name) {
  return run_on_queue("lpadmin", name, "-x");
}
Status CupsFixture::set_default(const std::string& name) {
  return run_on_queue("lpadmin", name, "-d");
}

// The option goes before the name, as in "lpadmin -x Front"; without one the tool gets only the
// name, as in "cupsenable Front".
Status CupsFixture::run_on_queue(const char* tool, const std::string& name, const char* option) {
  auto done = option ? run_tool({tool, option, name}) : run_tool({tool, name});
  if (!done) return done.failure();
  return {};
}

Status CupsFixture::disable(const std::string& name) {
  return run_on_queue("cupsdisable", name);
}
Status CupsFixture::enable(const std::string& name) {
  return run_on_queue("cupsenable", name);
}
Status CupsFixture::reject(const std::string& name) {
  return run_on_queue("cupsreject", name);
}
Status CupsFixture::accept(const std::string& name) {
  return run_on_queue("cupsaccept", name);
}

// Sends CUPS-Add-Modify-Printer to /admin/ with the new printer-state-reasons as a printer
// attribute, replacing the whole list.
Status CupsFixture::set_state_reasons(const std::string& name, const std::vector<std::string>& reasons) {
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  Ipp request(ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER));
  const std::string uri = "ipp://localhost/printers/" + name;
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  std::vector<const char*> values;
  for (const auto& r : reasons) values.push_back(r.c_str());
  // An empty list is sent as the keyword "none", so the queue ends up with no reasons instead of
  // an attribute that has no values.
  if (values.empty()) values.push_back("none");
  ippAddStrings(request.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                static_cast<int>(values.size()), nullptr, values.data());
  Ipp response(cupsDoRequest(http.get(), request.release(), "/admin/"));
  if (!response || ippGetStatusCode(response.get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
    return fail(std::string("setting printer-state-reasons of ") + name + ": " + cupsLastErrorString());
  }
  return {};
}


std::string CupsFixture::pdf_passthrough_ppd(std::string_view default_page_size) {
  return pdf_ppd(default_page_size, "*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 -\"\n");
}

// Differs from the pass-through PPD only in the direction of its cupsFilter2 line.
std::string CupsFixture::pdf_filtered_ppd(std::string_view default_page_size) {
  return pdf_ppd(default_page_size, "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n");
}

// Builds a PPD header, then the given filter line, then four blocks of page sizes, each listing
// all five sizes with the chosen size as its default.
std::string CupsFixture::pdf_ppd(std::string_view default_page_size, const std::string& filter_line) {
  const PageSize* chosen = &kPageSizes[0];
  for (const auto& size : kPageSizes) {
    // The match is exact and case-sensitive, so "a5" or "B5" leaves A4.
    if (default_page_size == size.name) chosen = &size;
  }
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n"
      "*FormatVersion: \"4.3\"\n"
      "*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n"
      "*PCFileName: \"PASSPDF.PPD\"\n"
      "*Manufacturer: \"Orvanel Test\"\n"
      "*Product: \"(PDF Passthrough)\"\n"
      "*ModelName: \"PDF Passthrough\"\n"
      "*ShortNickName: \"PDF Passthrough\"\n"
      "*NickName: \"PDF Passthrough\"\n"
      "*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n"
      "*ColorDevice: True\n"
      "*DefaultColorSpace: RGB\n"
      "*FileSystem: False\n"
      "*Throughput: \"1\"\n"
      "*LandscapeOrientation: Plus90\n"
      "*TTRasterizer: Type42\n" +
      filter_line;
  // A non-empty ui wraps the block in OpenUI/CloseUI as a PickOne option ordered in AnySetup;
  // ImageableArea and PaperDimension get no UI wrapper.
  const auto block = [&](const std::string& keyword, const std::string& ui) {
    std::string text;
    if (!ui.empty())
      text += "*OpenUI *" + keyword + ": PickOne\n*OrderDependency: 10 AnySetup *" + keyword + "\n";
    text += "*Default" + keyword + ": " + chosen->name + "\n";
    for (const auto& size : kPageSizes) {
      const std::string w = std::to_string(size.width), h = std::to_string(size.height);
      text += "*" + keyword + " " + size.name + "/" + size.name + ": \"";
      // For A5 this gives "0 0 420 595" here, "420 595" for PaperDimension, and "<</PageSize[420
      // 595]/ImagingBBox null>>setpagedevice" for PageSize and PageRegion.
      if (keyword == "ImageableArea") {
        text += "0 0 " + w + " " + h;
      } else if (keyword == "PaperDimension") {
        text += w + " " + h;
      } else {
        text += "<</PageSize[" + w + " " + h + "]/ImagingBBox null>>setpagedevice";
      }
      text += "\"\n";
    }
    if (!ui.empty()) text += "*CloseUI: *" + keyword + "\n";
    return text;
  };
  ppd += block("PageSize", "ui") + block("PageRegion", "ui") + block("ImageableArea", "") +
         block("PaperDimension", "");
  return ppd;
}

}  // namespace orvanel::testing

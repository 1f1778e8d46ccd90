// The private-cupsd program, as a test in another language drives it: lines in, lines out.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "printers/cups_spooler.hpp"
#include "printers/printers.hpp"
#include "text_files.hpp"

namespace {

using ::testing::StartsWith;
using orvanel::test_support::read_text;

// Runs the program as a child process, with its stdin and stdout on pipes, and talks to it one
// line at a time.
class PrivateCupsd {
 public:
  explicit PrivateCupsd(const std::vector<std::string>& options) {
    // argv points into args, which stays alive through execv.
    std::vector<std::string> args = {PRIVATE_CUPSD};
    for (const auto& o : options) args.push_back(o);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    // O_CLOEXEC closes the pipe ends in the child at exec, except those that dup2 copies onto 0
    // and 1, since dup2 clears the flag on the copy. On failure pid_ stays -1: line() then answers
    // "<eof>" and the destructor does not kill anything.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // In the child, _exit(127) follows an execv that failed. It skips the parent's exit handlers
    // and destructors.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only the write end of stdin and the read end of stdout.
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
  }
  // Closes the program's stdin before the signal. After quit or exit_status, pid_ is -1, so a
  // child that was already reaped is not signalled.
  ~PrivateCupsd() {
    if (to_ >= 0) ::close(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads one line of at most 4095 bytes and drops its newline. End of file, or no stream at all,
  // answers "<eof>".
  std::string line() {
    char buffer[4096];
    if (!from_ || !std::fgets(buffer, sizeof(buffer), from_)) return "<eof>";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string ask(const std::string& command) {
    const std::string text = command + "\n";
    // A short write answers "<write failed>" rather than waiting for a reply that will not come.
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "<write failed>";
    return line();
  }
  // Ends it the way a test harness would, and answers its exit status.
  int quit() {
    ask("quit");
    return exit_status();
  }
  // Blocks until the child exits, then clears pid_ so the destructor skips kill and waitpid.
  int exit_status() {
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

TEST(PrivateCupsd, ServesQueuesAndHandsBackJobOutput) {
  PrivateCupsd cupsd({"--raw", "Front", "--pdf", "Office:A5", "--default", "Office"});
  // Startup prints three lines in order: the server's socket path, the output folder, and READY.
  const std::string server_line = cupsd.line();
  ASSERT_THAT(server_line, StartsWith("CUPS_SERVER=/"));
  const std::string server = server_line.substr(std::strlen("CUPS_SERVER="));
  ASSERT_THAT(cupsd.line(), StartsWith("OUT=/"));
  ASSERT_EQ(cupsd.line(), "READY");

  EXPECT_EQ(cupsd.ask("disable Front"), "ok");
  EXPECT_EQ(cupsd.ask("enable Front"), "ok");
  EXPECT_THAT(cupsd.ask("disable Nowhere"), StartsWith("error "));
  EXPECT_THAT(cupsd.ask("frobnicate"), StartsWith("error unknown command"));
  // A non-numeric job id is refused with the whole argument echoed back.
  EXPECT_EQ(cupsd.ask("wait 12abc"), "error not a job id: 12abc");

  // The library in this process, pointed at the program's server, prints there.
  setenv("CUPS_SERVER", server.c_str(), 1);
  std::uint32_t id = 0;
  // A new thread, so that libcups reads the CUPS_SERVER value set just before.
  std::thread([&] {
    const auto spooler = orvanel::printers::make_cups_spooler();
    const auto front = orvanel::printers::find_system_printer(*spooler, "Front");
    ASSERT_TRUE(front);
    // The trailing zero byte checks that the data is kept as binary.
    const std::vector<std::uint8_t> data = {'r', 'a', 'w', 0};
    const auto result = orvanel::printers::print_raw_bytes(*spooler, *front, data, {"job", {}});
    ASSERT_TRUE(result.ok());
    id = result.value();
  }).join();
  unsetenv("CUPS_SERVER");
  ASSERT_GT(id, 0u);

  // "wait" answers with "job", the id, a number and a path. The path is the rest of the line after
  // the prefix.
  const std::string answer = cupsd.ask("wait " + std::to_string(id));
  const std::string prefix = "job " + std::to_string(id) + " 9 ";
  ASSERT_THAT(answer, StartsWith(prefix));
  // The file at that path holds the four bytes, zero byte included.
  EXPECT_EQ(read_text(answer.substr(prefix.size())), std::string("raw\0", 4));
  const int status = cupsd.quit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PrivateCupsd, BadArgumentsAreRefused) {
  PrivateCupsd cupsd({"--bogus", "x"});
  // Bad arguments produce no output line before the program exits.
  EXPECT_EQ(cupsd.line(), "<eof>");
  const int status = cupsd.exit_status();
  ASSERT_TRUE(WIFEXITED(status));
  // Exit status 2 is what refusing the arguments gives.
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace

// A helper program run as a child process whose standard output the program reads: started without
// copying the (threaded) program's state into it, given none of the program's descriptors, and always
// ended and reaped by its owner, however it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/result.hpp"

namespace orvanel::platform {

class ChildProcess {
 public:
  // What a bounded read found.
  enum class Read { Data, End, TimedOut, Failed };

  // Runs the program at path with the arguments (argv[0] is the path), its standard input and standard
  // error on the null device, its standard output a pipe to this process, every signal at its default.
  static Result<ChildProcess, OsError> spawn(const std::string& path, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the child if it still runs, and reaps it.
  ~ChildProcess();

  // Reads what the child wrote, at most into.size() bytes, waiting at most `wait` for the first of them;
  // *got holds the count after Data.
  Read read_some(std::span<std::uint8_t> into, std::chrono::milliseconds wait, std::size_t* got);
  // Ends the child at once (it cannot refuse) and reaps it. Idempotent.
  void kill();
  // Waits at most `wait` for the child to end by itself, then ends it; true when it ended by itself with
  // status 0.
  bool finish(std::chrono::milliseconds wait);

 private:
  ChildProcess(int pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}
  void reap();

  int pid_ = -1;  // -1 once reaped
  UniqueFd output_;
  int status_ = 0;
};

}  // namespace orvanel::platform

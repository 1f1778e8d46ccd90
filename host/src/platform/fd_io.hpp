// Descriptors the program owns, and whole transfers on them: the one owning descriptor type, whole writes
// that ride out short writes and interrupted calls, and the raw write to standard error.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::platform {

// Owns an open descriptor (a file, a socket, a folder, an event) and closes it when it leaves scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now, answering the system's text when the close reports a failure (a write-back that failed).
  Status close();

 private:
  int fd_ = -1;
};

// Writes all of size bytes to fd, riding out short writes and interrupted calls; answers 0 or the errno.
int write_all(int fd, const void* data, std::size_t size);
// The same, failing with the system's error text.
Status write_all(int fd, std::string_view bytes);

// Writes the bytes on standard error with no allocation and no stream, for the last words of a process
// that has run out of memory. Failures are ignored: there is nobody left to tell.
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace orvanel::platform

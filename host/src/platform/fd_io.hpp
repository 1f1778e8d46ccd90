// Descriptors the program owns, and transfers on them: the one owning descriptor type, bounded reads and
// whole writes that ride out short writes and interrupted calls, the close that ends a write, the raw
// write to standard error, and the system's error numbers those report, with their kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

// A failure that keeps the system's error number, for callers that render it or name its kind. Its message
// reads "No such file or directory (os error 2)".
struct OsError {
  std::string message;
  int code = 0;
};
OsError os_error(int code);
// The kind of the error number, under the names the print log's file errors show: "NotFound",
// "PermissionDenied", ..., "Uncategorized" for any other.
const char* os_error_kind(int code);

// Reads at most into.size() bytes, riding out interrupted calls; 0 at the end of the file.
Result<std::size_t, OsError> read_some(const UniqueFd& fd, std::span<std::uint8_t> into);

// Writes every byte to fd, riding out short writes and interrupted calls.
Result<void, OsError> write_all(int fd, std::span<const std::uint8_t> bytes);
// The same, failing with the system's error text alone.
Status write_all(int fd, std::string_view bytes);

// Closes a file just written and answers the first failure: the write's, else the close's (a write-back
// that failed counts like a failed write). A close that was interrupted counts as done.
Result<void, OsError> close_after_write(UniqueFd fd, Result<void, OsError> written);

// Writes the bytes on standard error with no allocation and no stream, for the last words of a process
// that has run out of memory. Failures are ignored: there is nobody left to tell.
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace orvanel::platform

// Whole-file writes and copies for the simulated printers' files, and the file-name-safe form of a text.
#include "printing/file_io.hpp"

#include <cstring>
#include <utility>

#include "platform/files.hpp"

namespace orvanel::printing {
namespace {

// Converts a platform result into a Status, carrying the system's error through fail() and giving
// an empty Status on success.
Status as_status(const Result<void, platform::OsError>& done) {
  if (!done) return fail(done.error());
  return {};
}

}  // namespace

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto out = platform::open_for_writing(path);
  if (!out) return fail(out.error());
  // The write's outcome goes to close_after_write along with the descriptor, so the one Status
  // returned covers both the write and the close.
  auto written = platform::write_all(out->get(), bytes);
  return as_status(platform::close_after_write(std::move(out.value()), std::move(written)));
}

Status copy_file(const std::string& from, const std::string& to) {
  auto in = platform::open_for_reading(from);
  if (!in) return fail(in.error());
  auto out = platform::open_for_writing(to);
  if (!out) return fail(out.error());
  // The 64 KiB buffer lives on the stack. The loop ends when a read returns 0 bytes or a read or
  // write fails, and that first failure is what reaches close_after_write.
  std::uint8_t buf[64 * 1024];
  Result<void, platform::OsError> copied;
  while (copied) {
    auto n = platform::read_some(*in, buf);
    if (!n) {
      copied = n.failure();
      break;
    }
    if (*n == 0) break;
    copied = platform::write_all(out->get(), std::span<const std::uint8_t>(buf, *n));
  }
  return as_status(platform::close_after_write(std::move(out.value()), std::move(copied)));
}

// Each char is tested as unsigned, so bytes of 0x80 and above stay as they are. For example, "a/b
// c" becomes "a_b c", or "a_b_c" when spaces_too is set.
std::string file_name_safe(std::string_view text, bool spaces_too) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr || (spaces_too && c == ' ')) c = '_';
  }
  return out;
}

}  // namespace orvanel::printing

// The order of a crash-safe replacement (a new temporary file beside the target, the target's rights, the
// text, the flush, the rename, the folder's flush) and the sweep of the copies that killed saves left. The
// system calls behind each step are the platform's.
#include "storage/file_replace.hpp"

#include <atomic>

#include "platform/files.hpp"

namespace orvanel::storage {
namespace {

constexpr const char* kTempMark = ".tmp-";

// "<name>.tmp-<digits>-<digits>", the form of our own temporary files.
bool temp_name_of(std::string_view entry, std::string_view prefix) {
  if (entry.substr(0, prefix.size()) != prefix) return false;
  entry.remove_prefix(prefix.size());
  auto digits = [&entry] {
    std::size_t n = 0;
    while (n < entry.size() && entry[n] >= '0' && entry[n] <= '9') ++n;
    entry.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || entry.empty() || entry.front() != '-') return false;
  entry.remove_prefix(1);
  return digits() && entry.empty();
}

void remove_temp_files_beside(const std::string& file) {
  const std::string prefix = platform::name_of(file) + kTempMark;
  platform::remove_own_files(platform::folder_of(file),
                             [&prefix](std::string_view name) { return temp_name_of(name, prefix); });
}

}  // namespace

Status replace_file_contents(const std::string& path, std::string_view text,
                             const std::function<void(ReplaceStep)>& at_step) {
  auto step = [&](ReplaceStep s) {
    if (at_step) at_step(s);
  };
  auto resolved = platform::resolve_trusted_links(path);
  if (!resolved) return resolved.failure();
  const std::string& target = *resolved;
  // One name per process and save: two processes never share a temporary file. A name taken already (a
  // copy left by a killed process whose id has come round again) is passed over.
  static std::atomic<unsigned> counter{0};
  auto created = platform::create_new_file(
      [&] {
        return target + kTempMark + std::to_string(platform::process_id()) + "-" + std::to_string(counter++);
      },
      101);
  if (!created) return created.failure();
  platform::UniqueFd& fd = created->fd;
  const std::string& temp = created->path;
  step(ReplaceStep::temp_created);
  // Every failure from here removes the temporary file; the replaced file is left as it was.
  auto give_up = [&](Status failed) {
    (void)fd.close();
    platform::remove_file(temp);
    return failed;
  };
  if (Status kept = platform::copy_file_rights(fd, target); !kept) return give_up(kept);
  std::size_t half = text.size() / 2;
  if (Status w = platform::write_all(fd.get(), text.substr(0, half)); !w) return give_up(w);
  step(ReplaceStep::half_written);
  if (Status w = platform::write_all(fd.get(), text.substr(half)); !w) return give_up(w);
  step(ReplaceStep::written);
  if (Status synced = platform::sync_file(fd); !synced) return give_up(synced);
  step(ReplaceStep::synced);
  if (Status closed = fd.close(); !closed) return give_up(closed);
  if (Status renamed = platform::rename_file(temp, target); !renamed) return give_up(renamed);
  step(ReplaceStep::renamed);
  // The rename itself must reach the disk too; a folder that cannot be synced changes nothing above.
  platform::sync_folder_of(target);
  return {};
}

void remove_stale_copies(const std::string& path) {
  remove_temp_files_beside(path);
  // Earlier saves may have written beside the link itself, later ones beside the file it leads to.
  if (auto target = platform::resolve_trusted_links(path); target && *target != path) {
    remove_temp_files_beside(*target);
  }
}

}  // namespace orvanel::storage

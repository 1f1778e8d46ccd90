// Files by path: the steps a crash-safe replacement is made of (links followed only where nobody else can
// have planted them, a new file created exclusively for this user alone, a file's rights carried over, the
// flushes and the rename), new files inside a checked private folder, the removal of this user's own
// leftovers, opening for plain reads and writes, and whole reads. Failures are the system's error text
// ("No space left on device"), unless said otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/fd_io.hpp"
#include "platform/private_folder.hpp"
#include "platform/result.hpp"

namespace orvanel::platform {

// The folder part of a path ("." for a bare name, "/" for a file at the root) and its last component.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// The file a path stands for once its symbolic links are followed; the file itself need not exist yet. A
// link is followed only when it is this user's and its folder is this user's (or the system's) and either
// writable by no one else or sticky; any other link fails with a text naming it and its folder.
Result<std::string> resolve_trusted_links(const std::string& path);

// A file created new for writing, never through a link, mode 0600.
struct NewFile {
  UniqueFd fd;
  std::string path;
};

// Creates the first of the names next_name() gives that is not taken yet, trying at most `tries` names; the
// last failure's text when none could be made.
Result<NewFile> create_new_file(const std::function<std::string()>& next_name, int tries);
// The same inside the checked folder: next_name() gives names in it, NewFile::path is that name, and the
// failure keeps the system's error number. The file is locked through NewFile::fd for as long as that stays
// open, and it is never without its lock in the folder (see remove_unlocked_files_in).
Result<NewFile, OsError> create_new_file_in(const PrivateFolder& folder,
                                            const std::function<std::string()>& next_name, int tries);
// Removes this user's regular files in the checked folder whose names `matches` accepts and whose lock can
// be taken: those of no process that still runs.
void remove_unlocked_files_in(const PrivateFolder& folder,
                              const std::function<bool(std::string_view name)>& matches);
// Removes the name from the checked folder, and nothing outside it; a failure changes nothing for the caller.
void remove_file_in(const PrivateFolder& folder, const std::string& name);

// Opens the file for reading, its links followed. The failure keeps the system's error number.
Result<UniqueFd, OsError> open_for_reading(const std::string& path);
// Opens the file for writing, its links followed: emptied when it exists, else created with mode 0644 (less
// the umask). The failure keeps the system's error number.
Result<UniqueFd, OsError> open_for_writing(const std::string& path);

// Gives the open file the rights of the regular file at `from`: its owner and group where the system allows
// it (only a group of one's own, unless privileged), then its mode. Nothing changes when `from` is no
// regular file.
Status copy_file_rights(const UniqueFd& file, const std::string& from);

// Flushes the file's content to the disk.
Status sync_file(const UniqueFd& file);

// Puts `from` in the place of `to`, in one step.
Status rename_file(const std::string& from, const std::string& to);

// Removes the folder when it is empty; a failure changes nothing for the caller.
void remove_empty_folder(const std::string& path);

// Removes the name; a failure changes nothing for the caller.
void remove_file(const std::string& path);

// Flushes the folder that holds path (a rename in it reaches the disk); a folder that cannot be flushed is
// passed over.
void sync_folder_of(const std::string& path);

// Removes this user's own regular files in `folder` whose names `matches` accepts; links and other users'
// files stay. A folder that cannot be read is passed over.
void remove_own_files(const std::string& folder, const std::function<bool(std::string_view name)>& matches);

// Whether something can be found at path (its links followed).
bool path_exists(const std::string& path);

// The whole content of the regular file; anything else at the path (a folder, a named pipe, a device) fails
// without being read or waited for, with a text that says what it is.
Result<std::string> read_whole_file(const std::string& path);

// This process's id: a part of names that no other process may share.
unsigned long process_id();

}  // namespace orvanel::platform

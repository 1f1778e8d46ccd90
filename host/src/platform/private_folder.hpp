// A folder of this user's alone inside a folder that other users share (the temporary folder): created
// 0700 when missing, and used only when it is a real folder, owned by this user and closed to everyone else.
// Anyone may create a name in a shared folder first, so a link or a folder of another user's in its place
// is refused rather than trusted.
#pragma once

#include <string>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/result.hpp"

namespace orvanel::platform {

// An open handle on a checked private folder. Files made relative to fd() land in the folder that was
// checked, even if the name is later swapped in the shared folder.
class PrivateFolder {
 public:
  PrivateFolder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

// Opens path as a private folder, creating it 0700 when it is missing. Fails with the system's error text
// (as "No such file or directory (os error 2)") when it cannot be made or opened, and with a text naming
// the path and the reason when it is a link, not a folder, another user's, or open to other users.
Result<PrivateFolder> open_private_folder(const std::string& path);

// The user's private folder in the temporary folder: $TMPDIR (else /tmp) + "/orvanel-" + the user id.
std::string private_temp_folder_path();
// That folder or, when it cannot be ours (another user took the name first), "orvanel-jobs" in
// $XDG_RUNTIME_DIR when that is this user's alone, else a folder of a fresh name made exclusively beside the
// usual one (its name + "-" + six random characters), kept for the process's later jobs. Fails only when
// none can be had, with the usual folder's reason (which names it and its owner) and the last one's.
Result<PrivateFolder> open_private_temp_folder();
// Every folder of this user's that job files may have been left in (the usual one, the runtime one, those
// made beside the usual name by any run), as they pass the checks; none is made.
std::vector<PrivateFolder> existing_private_temp_folders();
// The fresh folder this process made, if it made one.
std::string made_private_temp_folder();

}  // namespace orvanel::platform

// Where the program keeps its files and what the machine is called, from the ordinary environment.
#pragma once

#include <optional>
#include <string>

namespace orvanel::platform {

// The user's roaming application-data folder: $XDG_CONFIG_HOME, else $HOME/.config. None when neither is set.
std::optional<std::string> roaming_data_dir();

// The program's state folder: "orvanel" under the roaming folder, else "./orvanel". Created (0700, with its
// missing parents) when nothing exists under that name; a failure to create is left to whoever writes there.
// Worked out anew at every call, so a folder removed while the program runs comes back.
std::string state_dir();

// The user's data folder for the web view's storage: $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::string> user_data_dir();

// The temporary folder: $TMPDIR when it names an existing folder by an absolute path, else /tmp.
std::string temp_dir();

// COMPUTERNAME when set (even empty) and valid UTF-8, then HOSTNAME likewise, then the kernel's host name;
// none when neither variable serves and the kernel has no name.
std::optional<std::string> computer_name();

// The folder that holds the running executable (the resource folder).
std::optional<std::string> executable_dir();

}  // namespace orvanel::platform

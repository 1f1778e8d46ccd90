// Where the program keeps its files and what the machine is called, from the ordinary environment.
#pragma once

#include <optional>
#include <string>

namespace orvanel::platform {

// The user's roaming application-data folder: $XDG_CONFIG_HOME, else $HOME/.config. None when neither is set.
std::optional<std::string> roaming_data_dir();

// The user's data folder for the web view's storage: $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::string> user_data_dir();

// The temporary folder: $TMPDIR, else /tmp.
std::string temp_dir();

// $XDG_RUNTIME_DIR when set and usable, else none.
std::optional<std::string> runtime_dir();

// COMPUTERNAME when set (even empty) and valid UTF-8, then HOSTNAME likewise, then the kernel's host name;
// none when neither variable serves and the kernel has no name.
std::optional<std::string> computer_name();

// The folder that holds the running executable (the resource folder).
std::optional<std::string> executable_dir();

}  // namespace orvanel::platform

// Start with the system: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop (else
// ~/.config/autostart/), whose Exec starts the program by its absolute path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::platform::gui {

class Autostart {
 public:
  Autostart(std::string app_name, std::string exe_path, std::vector<std::string> launch_args);

  Result<bool> is_enabled() const;
  Status enable() const;
  Status disable() const;

  // Where the entry lives; none when neither XDG_CONFIG_HOME nor HOME is set.
  std::optional<std::string> entry_path() const;
  // The whole text of the entry.
  std::string entry_text() const;

 private:
  std::string app_name_;
  std::string exe_path_;
  std::vector<std::string> launch_args_;
};

// One argument quoted for an Exec line (desktop entry rules), then escaped as a desktop-file string.
std::string desktop_exec_arg(const std::string& arg);

// The running executable's absolute path.
std::optional<std::string> executable_path();

}  // namespace orvanel::platform::gui

// Start-up: wires the shell's services, the shared state, the hooks and the command table, then hands the
// main thread to the shell's event loop.
#pragma once

#include "platform/gui/shell.hpp"

namespace orvanel::lib {

inline constexpr const char* PRODUCT_NAME = "Orvanel";
inline constexpr const char* VERSION = "0.1.0";
inline constexpr const char* BUNDLE_IDENTIFIER = "com.orvanel.orvanel";

// The fixed shell configuration: one window "main" showing the console.
platform::gui::ShellConfig shell_config();

// Returns when the event loop ends; a failed start ends the process with exit code 101.
void run();

}  // namespace orvanel::lib

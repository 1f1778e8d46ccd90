// Loading a shared library by path (dlopen). A loaded library stays loaded for the life of the process.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace orvanel::platform::gui {

// Whether anything (a file, a folder) exists at path.
bool path_exists(const std::string& path);

// Loads the library; fails with the loader's text.
Status load_library(const std::string& path);

}  // namespace orvanel::platform::gui

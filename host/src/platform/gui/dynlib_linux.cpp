// Loading a shared library by path with dlopen.
#include "platform/gui/dynlib.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

namespace orvanel::platform::gui {

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status load_library(const std::string& path) {
  // The handle is deliberately never closed: the library stays loaded until the process ends.
  if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    const char* why = ::dlerror();
    return fail(why ? why : "dlopen failed");
  }
  return {};
}

}  // namespace orvanel::platform::gui

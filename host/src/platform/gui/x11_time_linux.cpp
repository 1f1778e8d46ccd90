// The X server's current time for a window, with X11's headers kept in this file.
#include "platform/gui/x11_time.hpp"

#include <gdk/gdkx.h>

namespace orvanel::platform::gui {

std::uint32_t x11_server_time(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace orvanel::platform::gui

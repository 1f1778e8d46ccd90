// The X server's current time for a window (X11's own headers stay out of the shell: they define Status).
#pragma once

#include <cstdint>

typedef struct _GdkWindow GdkWindow;

namespace orvanel::platform::gui {

// 0 (GDK_CURRENT_TIME) when the window is not an X11 one.
std::uint32_t x11_server_time(GdkWindow* window);

}  // namespace orvanel::platform::gui

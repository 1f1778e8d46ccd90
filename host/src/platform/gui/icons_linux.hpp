// The program's icons as GDK images: for the windows and the tray. Private to the GTK backend.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace orvanel::platform::gui {

// A new reference, or none when the bytes are not a PNG image.
GdkPixbuf* pixbuf_from_png(const std::vector<std::uint8_t>& png);

// Every shipped size of the program icon becomes the windows' default icon.
void set_default_icons();

}  // namespace orvanel::platform::gui

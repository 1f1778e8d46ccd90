// The program's icons as GDK images.
#include "platform/gui/icons_linux.hpp"

#include <string>

#include "platform/gui/assets.hpp"

namespace orvanel::platform::gui {

// Returns a new reference: the loader owns the image it decodes, so the image is taken only when
// both writing the bytes and closing the loader succeed, and an extra reference keeps it alive
// once the loader is released below.
GdkPixbuf* pixbuf_from_png(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    // A loader is closed before it is freed even when writing failed.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

void set_default_icons() {
  GList* list = nullptr;
  for (int size : icon_sizes()) {
    // A size whose PNG is missing or does not decode is skipped, so the list may end up empty.
    if (GdkPixbuf* p = pixbuf_from_png(icon_file("icon-" + std::to_string(size) + ".png"))) {
      list = g_list_append(list, p);
    }
  }
  gtk_window_set_default_icon_list(list);
  // The default icon list keeps its own references, so the list and these references are dropped
  // here.
  g_list_free_full(list, g_object_unref);
}

}  // namespace orvanel::platform::gui

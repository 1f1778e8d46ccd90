// The tray icon and its menu on GTK 3.
#include "platform/gui/tray_linux.hpp"

#include "platform/gui/icons_linux.hpp"

namespace orvanel::platform::gui {

// Decodes the PNG before touching any member, so an unreadable image fails with no menu built;
// every menu item is then created up front, and its sensitivity is fixed from `enabled` at this
// point.
Status GtkTray::build(TrayIconOptions options, const std::vector<std::uint8_t>& icon_png) {
  GdkPixbuf* pixbuf = pixbuf_from_png(icon_png);
  if (!pixbuf) return fail("Failed to build the tray icon: its image cannot be read");
  options_ = std::move(options);
  menu_ = gtk_menu_new();
  // The new menu has a floating reference and no parent widget; sinking it makes `menu_` its
  // owner, so it stays alive between popups.
  g_object_ref_sink(menu_);
  for (const auto& item : options_.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(w, item.enabled);
    // Each item carries its own copy of the id, freed together with the widget; `on_menu_item`
    // reads it back from there.
    g_object_set_data_full(G_OBJECT(w), "orvanel-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(w, "activate", G_CALLBACK(on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    gtk_widget_show(w);
  }
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  // The status icon keeps its own reference to the image, so the local one is dropped.
  g_object_unref(pixbuf);
  if (!icon_) return fail("Failed to build the tray icon");
  gtk_status_icon_set_name(icon_, name_.c_str());
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
  gtk_status_icon_set_visible(icon_, TRUE);
  return {};
}

void GtkTray::on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanel-id"));
  // An item with no id attached is reported with an empty id rather than a null one.
  if (self->options_.on_menu_event) self->options_.on_menu_event(self->app_, MenuEvent{id ? id : ""});
}

// Connected to both press and release, so a single click reports Down and then Up.
gboolean GtkTray::on_button(GtkStatusIcon* icon, GdkEventButton* button, gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  TrayIconEvent event;
  event.x = button->x_root;
  event.y = button->y_root;
  event.id = self->identifier_;
  switch (button->button) {
    case 1: event.button = TrayIconEvent::Button::Left; break;
    case 2: event.button = TrayIconEvent::Button::Middle; break;
    case 3: event.button = TrayIconEvent::Button::Right; break;
    // Buttons beyond the third are not reported and are left to GTK's default handling.
    default: return FALSE;
  }
  if (button->type == GDK_BUTTON_PRESS) {
    event.kind = TrayIconEvent::Kind::Click;
    event.state = TrayIconEvent::ButtonState::Down;
  } else if (button->type == GDK_2BUTTON_PRESS) {
    // The state keeps its default here; GTK delivers the two plain presses before this one.
    event.kind = TrayIconEvent::Kind::DoubleClick;
  } else if (button->type == GDK_BUTTON_RELEASE) {
    event.kind = TrayIconEvent::Kind::Click;
    event.state = TrayIconEvent::ButtonState::Up;
  } else {
    // Other event types, such as a triple press, are swallowed without being reported.
    return TRUE;
  }
  if (self->options_.on_icon_event) self->options_.on_icon_event(self->app_, event);
  // The tray's own behaviour: a left or right release opens the menu.
  if (button->type == GDK_BUTTON_RELEASE && button->button != 2 && self->menu_) {
    // The menu is placed beside the icon, using the releasing button and its time.
    gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button->button,
                   button->time);
  }
  return TRUE;
}

}  // namespace orvanel::platform::gui

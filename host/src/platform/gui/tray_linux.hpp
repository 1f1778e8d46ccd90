// The tray icon on GTK 3: a GtkStatusIcon (the XEmbed tray most X11 panels host) with a GtkMenu, its
// clicks and menu items handed to the handlers start-up gave. Private to the GTK backend.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/gui/shell.hpp"

namespace orvanel::platform::gui {

class GtkTray {
 public:
  GtkTray(AppHandle& app, std::string name, std::string identifier)
      : app_(app), name_(std::move(name)), identifier_(std::move(identifier)) {}
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // icon_png: the image to show, PNG bytes. Kept for the life of the process.
  Status build(TrayIconOptions options, const std::vector<std::uint8_t>& icon_png);

 private:
  static void on_menu_item(GtkMenuItem* item, gpointer data);
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* button, gpointer data);

  AppHandle& app_;
  std::string name_;
  std::string identifier_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  TrayIconOptions options_;
};

}  // namespace orvanel::platform::gui

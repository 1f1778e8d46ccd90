// One window of the GTK shell: a GtkWindow holding a WebKit web view that shows a page of the program's own
// scheme, keeps other addresses out of it, and hands the page's messages on. Private to the GTK backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gui/bridge_call.hpp"
#include "platform/gui/shell.hpp"
#include "platform/gui/web_context_linux.hpp"

namespace orvanel::platform::gui {

class GtkWebWindow final : public Window {
 public:
  struct Hooks {
    std::function<void(GtkWebWindow&, WindowEvent&)> on_event;
    std::function<void(GtkWebWindow&, PageMessage)> on_message;
    // A close that no handler prevented, after the Destroyed event: the owner drops the window.
    std::function<void(GtkWebWindow&)> on_closed;
  };

  static Result<std::unique_ptr<GtkWebWindow>> create(const WindowConfig& config, const WebContext& context,
                                                      bool automation, Hooks hooks);
  GtkWebWindow(const GtkWebWindow&) = delete;
  GtkWebWindow& operator=(const GtkWebWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status start_dragging() override;

  WebKitWebView* view() const { return view_; }
  // Takes the window off the screen for good.
  void destroy();

 private:
  GtkWebWindow(std::string label, Hooks hooks) : label_(std::move(label)), hooks_(std::move(hooks)) {}
  Status make_view(const WebContext& context, bool automation);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static void on_text_piece(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_event(GtkWidget*, GdkEventFocus* focus, gpointer data);

  std::string label_;
  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PendingTexts pending_texts_;
};

}  // namespace orvanel::platform::gui

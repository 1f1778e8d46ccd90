// Serving the console's compiled-in files on the program's own URI scheme.
#include "platform/gui/uri_scheme_linux.hpp"

#include <string>

#include "platform/gui/assets.hpp"

namespace orvanel::platform::gui {

bool is_own_page(const char* uri) { return uri != nullptr && g_str_has_prefix(uri, "orvanel://"); }

void serve_console_file(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // A missing path counts as "/". If the path cannot be decoded, `path` becomes empty and so
  // serves `index.html`.
  char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto file = console_file(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The file text moves to the heap, and the GBytes owns it, deleting it when the stream and the
  // response release their last reference.
  auto* body = new std::string(std::move(*file));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_content_type(response, mime_type_for(path).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  // The response and stream hold their own references, so this function's references are dropped.
  g_bytes_unref(bytes);
}

}  // namespace orvanel::platform::gui

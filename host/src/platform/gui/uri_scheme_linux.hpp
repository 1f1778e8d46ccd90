// The program's own URI scheme on WebKitGTK: its name and origin, and serving the console's compiled-in
// files on it. Private to the GTK backend.
#pragma once

#include <webkit2/webkit2.h>

namespace orvanel::platform::gui {

inline constexpr const char* kScheme = "orvanel";
inline constexpr const char* kOrigin = "orvanel://localhost";

// Whether an address is one of the program's own pages; false for none.
bool is_own_page(const char* uri);

// Answers one request of the scheme with the console file its path names, or "Not found: PATH".
void serve_console_file(WebKitURISchemeRequest* request, gpointer);

}  // namespace orvanel::platform::gui

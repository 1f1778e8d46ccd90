// The page's command calls reach the host as JSON text written by the web view's JSON.stringify.
#pragma once

#include <span>

namespace orvanel::platform::gui {

// Rewrites, in place, every \u escape of a lone UTF-16 surrogate in the JSON text as \uFFFD: a high
// surrogate not followed by an escaped low one, and a low one not preceded by an escaped high one. A
// page text may hold such halves (a broker frame's "\ud800" parses into one), JSON.stringify writes them
// as escapes, and a strict parser would refuse the whole call for them; U+FFFD is what a conversion to
// UTF-8 gives. Valid pairs and escaped backslashes followed by a "u" stay as they are. Each rewrite keeps
// the length, so the text needs no copy.
void replace_lone_surrogate_escapes(std::span<char> json);

}  // namespace orvanel::platform::gui

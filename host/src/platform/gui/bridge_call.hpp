// Reading one command call from the web view's value of the page's message, with the long texts that the
// page sent ahead of it.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _JSCValue JSCValue;

namespace orvanel::platform::gui {

// The long texts a page has sent ahead of its calls, by id, as they are being joined. A text crosses in
// pieces because through the call's JSON text a job's content would be copied three times more (the
// stringified call, its UTF-8 form, the parser's token) before it reached its value; piece by piece only
// the joined text is of the content's size.
using PendingTexts = std::map<double, std::string>;

// Adds one piece of a long text, {id, piece} (the first piece also gives the text's length in units),
// lone surrogates read as U+FFFD. A message of any other shape is ignored.
void add_text_piece(JSCValue* message, PendingTexts& pending);

// The message as one JSON value, as JSON.stringify and a parse would give it, lone UTF-16 surrogates in
// its texts read as U+FFFD. The texts the call names in its `texts` member ({key: id}) are taken out of
// pending and put into its `args` as those members, and `texts` is dropped: the call then reads as if it
// had carried them itself.
nlohmann::json read_page_call(JSCValue* message, PendingTexts& pending);

}  // namespace orvanel::platform::gui

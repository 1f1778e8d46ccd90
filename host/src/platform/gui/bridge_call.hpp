// Reading one command call from the web view's value of the page's message.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _JSCValue JSCValue;

namespace orvanel::platform::gui {

// The message as one JSON value, as JSON.stringify and a parse would give it, lone UTF-16 surrogates in
// its texts read as U+FFFD. String members of its `args` object of at least long_text units are copied
// straight into their texts, slice by slice: through JSON text, a job's content would be copied three
// times more (the stringified text, its UTF-8 form, the parser's token) before it reached its value. The
// message's value is changed on the way (those members set to null); the page's own object is not.
nlohmann::json read_page_call(JSCValue* message, std::size_t long_text = 64 * 1024, std::size_t slice = 1 << 20);

// The long texts a page has sent ahead of its calls, by id, as they are being joined.
using PendingTexts = std::map<double, std::string>;

// Adds one piece of a long text, {id, piece} (the first piece also gives the text's length in units),
// lone surrogates read as U+FFFD. A message of any other shape is ignored.
void add_text_piece(JSCValue* message, PendingTexts& pending);

// Puts the texts a call names in its `texts` member ({key: id}) into its `args` as those members, taking
// them out of pending, and drops `texts`: the call then reads as if it had carried them itself.
void put_long_texts(nlohmann::json& call, PendingTexts& pending);

}  // namespace orvanel::platform::gui

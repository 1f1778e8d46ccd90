// Reading one command call from the web view's value of the page's message.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

typedef struct _JSCValue JSCValue;

namespace orvanel::platform::gui {

// The message as one JSON value, as JSON.stringify and a parse would give it, lone UTF-16 surrogates in
// its texts read as U+FFFD. String members of its `args` object of at least long_text units are copied
// straight into their texts, slice by slice: through JSON text, a job's content would be copied three
// times more (the stringified text, its UTF-8 form, the parser's token) before it reached its value. The
// message's value is changed on the way (those members set to null); the page's own object is not.
nlohmann::json read_page_call(JSCValue* message, std::size_t long_text = 64 * 1024, std::size_t slice = 1 << 20);

}  // namespace orvanel::platform::gui

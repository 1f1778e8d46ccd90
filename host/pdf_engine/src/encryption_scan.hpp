// Reads a PDF file's encryption dictionary straight from its bytes, to tell a document that only needs a
// password from one encrypted with a scheme the engine lacks.
#pragma once

#include <string_view>

namespace orvanel::pdf_engine {

// False only when the dictionary is found and names a filter other than /Standard (the one scheme the
// engine decrypts). Anything unreadable counts as supported.
bool encryption_supported(std::string_view pdf);

}  // namespace orvanel::pdf_engine

// Text handling shared by discovery and the CUPS backend.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel::printers {

// The text with every byte sequence that is not valid UTF-8 read as U+FFFD (one per maximal bad
// subpart, as the Unicode standard recommends), so names always reach JSON and the console intact.
std::string utf8_lossy(std::string_view text);

// At most max_bytes of valid UTF-8, cut on a character boundary.
std::string utf8_truncate(std::string_view valid_utf8, std::size_t max_bytes);

}  // namespace orvanel::printers

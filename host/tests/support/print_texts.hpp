// Fixed texts of the print path as the operator's log must show them, written out here rather than taken
// from the program's own constants, so that a changed letter in the program fails its tests.
#pragma once

#include <string_view>

namespace test_texts {

inline constexpr std::string_view HTML_REFUSAL =
    "HTML printing is not supported natively on the client. Configure the broker to render the order to PDF "
    "and send a pdf_base64 or pdf_uri job instead.";
static_assert(HTML_REFUSAL.size() == 148);

}  // namespace test_texts

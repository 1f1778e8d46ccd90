// Progress lines on standard output. Each goes out in one write, so that the lines of jobs running at the
// same time interleave whole.
#pragma once

#include <string_view>

namespace orvanel::printing {

void progress_line(std::string_view line);

}  // namespace orvanel::printing

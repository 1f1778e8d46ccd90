// Progress lines of running jobs on standard output, one write each.
#include "printing/progress.hpp"

#include <cstdio>
#include <string>

namespace orvanel::printing {

void progress_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace orvanel::printing

// Finding the renderer the way the engine library is found.
#include "printing/pdf_renderer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <pdf_engine/pdf_engine.h>
#include <pdf_engine/render_records.h>

#include "platform/paths.hpp"

namespace orvanel::printing {

std::vector<std::string> engine_file_candidates(std::string_view name, const std::optional<std::string>& resource_dir,
                                                const std::optional<std::string>& exe_dir) {
  std::vector<std::string> out;
  if (resource_dir) {
    out.push_back(*resource_dir + "/" + std::string(name));
    out.push_back(*resource_dir + "/_up_/resources/" + std::string(name));
  }
  if (exe_dir) out.push_back(*exe_dir + "/" + std::string(name));
  return out;
}

std::optional<std::string> find_pdf_renderer() {
  auto dir = platform::executable_dir();
  auto candidates = engine_file_candidates(ORVANEL_PDF_RENDERER, dir, dir);
  // Whatever links the engine library finds it beside itself or on the loader's path (a test, an
  // installation that keeps the library elsewhere); the renderer is shipped beside it there.
  if (const char* engine = orvanel_pdf_engine_folder()) {
    candidates.push_back(std::string(engine) + "/" + ORVANEL_PDF_RENDERER);
  }
  for (const auto& path : candidates) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace orvanel::printing

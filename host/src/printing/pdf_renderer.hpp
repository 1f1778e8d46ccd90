// The renderer program that draws a PDF job's pages in a process of its own, and the limits it runs under.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::printing {

// How far one PDF job's rendering may go. A document that needs more fails its own job, and the engine is
// free for the next one within the time given.
struct RenderLimits {
  // The time the job spends waiting on its renderer, over the whole document; the renderer's processor
  // time is held to the same (rounded up, plus one second).
  std::chrono::milliseconds time{60'000};
  // The renderer's address space, libraries included: what the job can add to the agent's memory.
  std::uint64_t address_space = 960ULL << 20;
};

// The places the installation puts the engine library and the programs shipped with it: the file `name` in
// the resource folder, in "_up_/resources" under it, and in the executable's folder. A folder that cannot
// be determined leaves its candidates out.
std::vector<std::string> engine_file_candidates(std::string_view name, const std::optional<std::string>& resource_dir,
                                                const std::optional<std::string>& exe_dir);

// The renderer: the first candidate that is an executable file, else the one beside the engine library the
// loader bound. None when no copy is found.
std::optional<std::string> find_pdf_renderer();

}  // namespace orvanel::printing

// Replacing a file's whole content so that a crash or a power loss at any moment leaves either the old
// content or the new one, never a torn mix: the text goes to a temporary file in the same folder, is
// flushed to disk, and then renamed over the file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::storage {

// The moments of a replacement, for tests that stop the writer there.
enum class ReplaceStep { temp_created, half_written, written, synced, renamed };

// On failure the message is the system's error text; the file is left as it was and the temporary
// file removed.
Status replace_file_contents(const std::string& path, std::string_view text,
                             const std::function<void(ReplaceStep)>& at_step = {});

}  // namespace orvanel::storage
